// mboxrd "From " quoting.
#include "mail/export/mbox_from_filter.h"

#include <cstring>

#include "platform/cpu_features.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define FNRY_MBOX_FROM_AVX2 1
#endif

namespace harrowin {
namespace {
constexpr std::string_view kFrom = "From ";

// Only a line that starts with ">" or "F" can need the extra ">".
bool MayNeedQuoting(char c) { return c == '>' || c == 'F'; }

#if defined(FNRY_MBOX_FROM_AVX2)
// The first line feed at or after `from` that ">" or "F" follows, 32 bytes at a time while the
// byte after a block can be read; else where it stopped, with `found` false.
__attribute__((target("avx2"))) std::size_t FindQuotableLineAvx2(const char* data, std::size_t from,
                                                                 std::size_t size, bool& found) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i gt = _mm256_set1_epi8('>');
  const __m256i f = _mm256_set1_epi8('F');
  std::size_t p = from;
  for (; p + 33 <= size; p += 32) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + 1));
    const unsigned feeds = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, lf)));
    const unsigned heads = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(next, gt), _mm256_cmpeq_epi8(next, f))));
    if ((feeds & heads) != 0) {
      found = true;
      return p + static_cast<std::size_t>(__builtin_ctz(feeds & heads));
    }
  }
  found = false;
  return p;
}
#endif

// Where the text from `from` (inside a line) stops passing through unchanged: just after the
// first line feed whose next line may need quoting or that ends the chunk (`atHead` true), or
// the chunk's end (`atHead` false).
std::size_t OrdinaryRunEnd(std::string_view chunk, std::size_t from, bool& atHead) {
  std::size_t p = from;
#if defined(FNRY_MBOX_FROM_AVX2)
  if (platform::CpuHasAvx2()) {
    bool found = false;
    p = FindQuotableLineAvx2(chunk.data(), p, chunk.size(), found);
    if (found) {
      atHead = true;
      return p + 1;
    }
  }
#endif
  while (true) {
    const void* lf = std::memchr(chunk.data() + p, '\n', chunk.size() - p);
    if (lf == nullptr) {
      atHead = false;
      return chunk.size();
    }
    p = static_cast<const char*>(lf) - chunk.data() + 1;
    if (p == chunk.size() || MayNeedQuoting(chunk[p])) {
      atHead = true;
      return p;
    }
  }
}

}  // namespace

void MboxFromFilter::Filter(std::string_view chunk, std::string& out) {
  std::size_t i = 0;
  while (i < chunk.size()) {
    if (!inHead_) {
      // Copy through, in one piece, every line up to one that may need quoting.
      bool atHead = false;
      const std::size_t end = OrdinaryRunEnd(chunk, i, atHead);
      out.append(chunk.data() + i, end - i);
      i = end;
      inHead_ = atHead;
      continue;
    }
    const char c = chunk[i];
    if (fromMatched_ == 0 && c == '>') {
      held_.push_back(c);
      ++i;
      continue;
    }
    if (c == kFrom[fromMatched_]) {
      held_.push_back(c);
      ++i;
      if (++fromMatched_ == kFrom.size()) {
        out.push_back('>');
        out += held_;
        held_.clear();
        fromMatched_ = 0;
        inHead_ = false;
      }
      continue;
    }
    // The head does not lead to "From ": release it and treat c as ordinary text
    // (a line feed here starts the next line's head).
    out += held_;
    held_.clear();
    fromMatched_ = 0;
    inHead_ = false;
  }
}

namespace {

// Whether the line head at `at` is whole in the chunk and not ">"* then "From ".
bool HeadIsOrdinary(std::string_view chunk, std::size_t at) {
  while (at < chunk.size() && chunk[at] == '>') ++at;
  const std::string_view rest = chunk.substr(at, kFrom.size());
  if (rest.size() == kFrom.size()) return rest != kFrom;
  // The head reaches the chunk's end: ordinary only when what is there already is not "From ".
  return !kFrom.starts_with(rest);
}

}  // namespace

bool MboxFromFilter::PassThrough(std::string_view chunk) {
  if (chunk.empty()) return true;
  if (inHead_ && (!held_.empty() || fromMatched_ != 0 || !HeadIsOrdinary(chunk, 0))) return false;
  std::size_t at = 0;
  while (true) {
    bool atHead = false;
    at = OrdinaryRunEnd(chunk, at, atHead);
    if (at == chunk.size()) {
      inHead_ = atHead;
      return true;
    }
    if (!HeadIsOrdinary(chunk, at)) return false;
  }
}

void MboxFromFilter::Complete(std::string& out) {
  out += held_;
  Reset();
}

void MboxFromFilter::Reset() {
  inHead_ = true;
  fromMatched_ = 0;
  held_.clear();
}

void QuoteMboxFromLines(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size() + text.size() / 64 + 8);
  MboxFromFilter filter;
  filter.Filter(text, out);
  filter.Complete(out);
}

}  // namespace harrowin
