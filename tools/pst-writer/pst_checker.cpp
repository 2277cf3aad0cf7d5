// Strict PST checker. It reads the file by its own code paths (sharing only the checksum
// and encoding tables) so that a fault in the writer's reader cannot hide one in its output.
#include "tools/pst-writer/pst_checker.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "tools/pst-writer/pst_format.h"

namespace pstwriter {
namespace {

constexpr std::size_t kMaxReported = 200;

struct Node {
  std::uint64_t data = 0, sub = 0;
  std::uint32_t parent = 0;
};
struct Block {
  std::uint64_t ib = 0;
  std::uint16_t cb = 0, ref = 0;
};
using Subnodes = std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>>;

std::size_t TypeCellSize(std::uint16_t type) {
  switch (type) {
    case 0x0002: return 2;
    case 0x000B: return 1;
    case 0x0003: case 0x0004: case 0x000A: return 4;
    case 0x0005: case 0x0006: case 0x0007: case 0x0014: case 0x0040: return 8;
    default: return 4;
  }
}
bool InlineInPc(std::uint16_t type) {
  return type == 0x0002 || type == 0x000B || type == 0x0003 || type == 0x0004 || type == 0x000A;
}

class Checker {
 public:
  Checker(const std::uint8_t* data, std::uint64_t size, const CheckOptions& o, CheckReport& r)
      : d_(data), size_(size), o_(o), r_(r) {}

  void Run() {
    if (!Header()) return;
    Tree(Get64(d_ + 216), Get64(d_ + 224), true, -1, 0, ~0ull, 0, nbtDepth_);
    Tree(Get64(d_ + 232), Get64(d_ + 240), false, -1, 0, ~0ull, 0, bbtDepth_);
    r_.nodes = nbt_.size();
    r_.blocks = bbt_.size();
    Blocks();
    Nodes();
    Maps();
  }

 private:
  void Error(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (r_.errors.size() >= kMaxReported) return;
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    r_.errors.push_back(buffer);
  }
  void Warning(const std::string& text) {
    if (r_.warnings.size() < kMaxReported) r_.warnings.push_back(text);
  }
  bool Within(std::uint64_t ib, std::uint64_t n) const { return ib <= size_ && n <= size_ - ib; }

  bool Header() {
    if (size_ < kHeaderSize || std::memcmp(d_, "!BDN", 4) != 0) {
      Error("header: not a PST file");
      return false;
    }
    if (Get16(d_ + 10) < 23) {
      Error("header: not a Unicode PST (version %u)", Get16(d_ + 10));
      return false;
    }
    if (ComputeCrc(d_ + 8, 471) != Get32(d_ + 4)) Error("header: partial checksum wrong");
    if (ComputeCrc(d_ + 8, 516) != Get32(d_ + 524)) Error("header: full checksum wrong");
    if (d_[512] != 0x80) Error("header: sentinel byte wrong");
    crypt_ = d_[513];
    if (crypt_ > 2) Error("header: unknown encoding %u", crypt_);
    eof_ = Get64(d_ + 184);
    if (eof_ > size_) Error("header: end of file %llu beyond the file size", (unsigned long long)eof_);
    return r_.errors.empty();
  }

  void Use(std::uint64_t ib, std::uint64_t n, const char* what) {
    auto [it, inserted] = used_.emplace(ib, n);
    if (!inserted) Error("%s at %llu overlaps another allocation", what, (unsigned long long)ib);
  }

  void Tree(std::uint64_t bid, std::uint64_t ib, bool nbt, int expectLevel, std::uint64_t low,
            std::uint64_t high, int depth, int& leafDepth) {
    const char* name = nbt ? "NBT" : "BBT";
    if (depth > 16 || !Within(ib, kPageSize) || ib % kPageSize) {
      Error("%s: page at %llu out of place", name, (unsigned long long)ib);
      return;
    }
    const std::uint8_t* p = d_ + ib;
    const std::uint8_t type = nbt ? 0x81 : 0x80;
    if (p[496] != type || p[497] != type) Error("%s: page at %llu has type %02x", name, (unsigned long long)ib, p[496]);
    if (ComputeCrc(p, 496) != Get32(p + 500)) Error("%s: page at %llu fails its checksum", name, (unsigned long long)ib);
    if (Get64(p + 504) != bid) Error("%s: page at %llu carries another id", name, (unsigned long long)ib);
    if (Get16(p + 498) != ComputeSig(ib, bid)) Error("%s: page at %llu has a wrong signature", name, (unsigned long long)ib);
    Use(ib, kPageSize, name);
    const int count = p[488], max = p[489], cb = p[490], level = p[491];
    if (expectLevel >= 0 && level != expectLevel)
      Error("%s: page at %llu is on level %d, expected %d", name, (unsigned long long)ib, level, expectLevel);
    const int wantCb = level > 0 ? 24 : (nbt ? 32 : 24);
    if (cb != wantCb || max != 488 / wantCb || count > max) {
      Error("%s: page at %llu has a bad entry layout", name, (unsigned long long)ib);
      return;
    }
    if (level == 0) {
      if (leafDepth < 0) leafDepth = depth;
      if (leafDepth != depth) Error("%s: leaves at different depths", name);
    }
    std::uint64_t previous = 0;
    for (int i = 0; i < count; ++i) {
      const std::uint8_t* e = p + i * cb;
      const std::uint64_t key = nbt && level == 0 ? Get32(e) : Get64(e);
      if (i > 0 && key <= previous) Error("%s: keys out of order in page at %llu", name, (unsigned long long)ib);
      if (key < low || key >= high) Error("%s: key %llx outside its parent's range", name, (unsigned long long)key);
      previous = key;
      if (level > 0) {
        const std::uint64_t next = i + 1 < count ? Get64(e + cb) : high;
        Tree(Get64(e + 8), Get64(e + 16), nbt, level - 1, key, next, depth + 1, leafDepth);
      } else if (nbt) {
        nbt_[std::uint32_t(key)] = Node{Get64(e + 8), Get64(e + 16), Get32(e + 24)};
      } else {
        bbt_[key & ~1ull] = Block{Get64(e + 8), Get16(e + 16), Get16(e + 18)};
      }
    }
  }

  static std::uint64_t Padded(std::uint16_t cb) { return (std::uint64_t(cb) + 16 + 63) / 64 * 64; }

  void Blocks() {
    for (const auto& [bid, b] : bbt_) {
      const std::uint64_t total = Padded(b.cb);
      if (!Within(b.ib, total) || b.ib % 64) {
        Error("block %llx lies outside the file", (unsigned long long)bid);
        continue;
      }
      Use(b.ib, total, "block");
      if (b.ib >= kFirstAMap &&
          (b.ib - kFirstAMap) / kAMapCoverage != (b.ib + total - 1 - kFirstAMap) / kAMapCoverage)
        Error("block %llx crosses an allocation map boundary", (unsigned long long)bid);
      const std::uint8_t* t = d_ + b.ib + total - 16;
      if (Get16(t) != b.cb) Error("block %llx: trailer size differs from its index", (unsigned long long)bid);
      if ((Get64(t + 8) & ~1ull) != bid) Error("block %llx: trailer carries another id", (unsigned long long)bid);
      if (Get16(t + 2) != ComputeSig(b.ib, Get64(t + 8))) Error("block %llx: wrong signature", (unsigned long long)bid);
      if (ComputeCrc(d_ + b.ib, b.cb) != Get32(t + 4)) Error("block %llx: fails its checksum", (unsigned long long)bid);
      if (bid & 2) CountChildReferences(bid, b);
    }
    for (const auto& [nid, n] : nbt_) {
      if (n.data) ++references_[n.data & ~1ull];
      if (n.sub) ++references_[n.sub & ~1ull];
    }
    for (const auto& [bid, b] : bbt_) {
      const unsigned refs = references_[bid];
      // Slack that other writers leave: an error when strict, else a warning in the same words.
      char text[96];
      if (refs == 0)
        std::snprintf(text, sizeof text, "block %llx is not referenced", (unsigned long long)bid);
      else if (b.ref != refs + 1)
        std::snprintf(text, sizeof text, "block %llx has %u references, its count says %u",
                      (unsigned long long)bid, refs, b.ref - 1u);
      else
        continue;
      if (o_.strictAllocation) Error("%s", text);
      else Warning(text);
    }
  }

  void CountChildReferences(std::uint64_t bid, const Block& b) {
    const auto* p = d_ + b.ib;
    if (b.cb < 8) return;
    const std::size_t n = Get16(p + 2);
    if (p[0] == 1) {
      for (std::size_t i = 0; i < n && 8 + 8 * (i + 1) <= b.cb; ++i) ++references_[Get64(p + 8 + 8 * i) & ~1ull];
    } else if (p[0] == 2 && p[1] == 0) {
      for (std::size_t i = 0; i < n && 8 + 24 * (i + 1) <= b.cb; ++i) {
        if (Get64(p + 16 + 24 * i)) ++references_[Get64(p + 16 + 24 * i) & ~1ull];
        if (Get64(p + 24 + 24 * i)) ++references_[Get64(p + 24 + 24 * i) & ~1ull];
      }
    } else if (p[0] == 2 && p[1] == 1) {
      for (std::size_t i = 0; i < n && 8 + 16 * (i + 1) <= b.cb; ++i) ++references_[Get64(p + 16 + 16 * i) & ~1ull];
    } else {
      Error("internal block %llx has an unknown type", (unsigned long long)bid);
    }
  }

  bool Read(std::uint64_t bid, std::string& out) {
    auto it = bbt_.find(bid & ~1ull);
    if (it == bbt_.end()) {
      Error("block %llx is referenced but missing", (unsigned long long)bid);
      return false;
    }
    if (!Within(it->second.ib, it->second.cb)) return false;
    out.assign(reinterpret_cast<const char*>(d_ + it->second.ib), it->second.cb);
    if (!(bid & 2)) DecodeBlock(crypt_, std::uint32_t(bid), reinterpret_cast<std::uint8_t*>(out.data()), out.size());
    return true;
  }

  bool DataTree(std::uint64_t bid, std::vector<std::string>& blocks, int depth = 0) {
    std::string b;
    if (!Read(bid, b)) return false;
    if (!(bid & 2)) {
      blocks.push_back(std::move(b));
      return true;
    }
    const auto* p = Bytes(b);
    if (b.size() < 8 || p[0] != 1 || p[1] < 1 || p[1] > 2 || depth > 1 ||
        8 + std::size_t(Get16(p + 2)) * 8 > b.size()) {
      Error("data tree %llx is malformed", (unsigned long long)bid);
      return false;
    }
    std::uint64_t total = 0;
    const std::size_t first = blocks.size();
    for (std::size_t i = 0; i < Get16(p + 2); ++i) {
      const std::uint64_t child = Get64(p + 8 + 8 * i);
      if (((child & 2) != 0) != (p[1] == 2)) Error("data tree %llx mixes levels", (unsigned long long)bid);
      if (!DataTree(child, blocks, depth + 1)) return false;
    }
    for (std::size_t i = first; i < blocks.size(); ++i) total += blocks[i].size();
    if (total != Get32(p + 4)) Error("data tree %llx: total %u differs from its blocks", (unsigned long long)bid, Get32(p + 4));
    return true;
  }

  bool SubnodeTree(std::uint64_t bid, Subnodes& out, int depth = 0) {
    if (bid == 0) return true;
    std::string b;
    if (!Read(bid, b)) return false;
    const auto* p = Bytes(b);
    const std::size_t entry = b.size() >= 2 && p[1] == 0 ? 24 : 16;
    if (!(bid & 2) || b.size() < 8 || p[0] != 2 || p[1] > 1 || depth > 1 ||
        8 + std::size_t(Get16(p + 2)) * entry > b.size()) {
      Error("subnode tree %llx is malformed", (unsigned long long)bid);
      return false;
    }
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < Get16(p + 2); ++i) {
      const std::uint8_t* e = p + 8 + i * entry;
      if (i > 0 && Get32(e) <= previous) Error("subnode tree %llx out of order", (unsigned long long)bid);
      previous = Get32(e);
      if (p[1] == 0) {
        out[std::uint32_t(Get64(e))] = {Get64(e + 8), Get64(e + 16)};
      } else if (!SubnodeTree(Get64(e + 8), out, depth + 1)) {
        return false;
      }
    }
    return true;
  }

  struct Heap {
    std::vector<std::string> blocks;
    bool Get(std::uint32_t hid, std::string_view& out) const {
      const std::size_t page = hid >> 16, index = (hid >> 5) & 0x7FF;
      if ((hid & 0x1F) || page >= blocks.size() || index == 0) return false;
      const auto* p = Bytes(blocks[page]);
      const std::size_t map = Get16(p);
      const std::size_t n = Get16(p + map);
      if (index > n) return false;
      const std::size_t a = Get16(p + map + 2 + 2 * index), b = Get16(p + map + 4 + 2 * index);
      out = std::string_view(blocks[page]).substr(a, b - a);
      return true;
    }
  };

  // Page maps of every heap page; false when the node is no heap.
  bool CheckHeap(std::uint32_t nid, Heap& heap) {
    if (heap.blocks.empty() || heap.blocks[0].size() < 12 || Bytes(heap.blocks[0])[2] != 0xEC) return false;
    for (std::size_t i = 0; i < heap.blocks.size(); ++i) {
      const std::string& b = heap.blocks[i];
      const auto* p = Bytes(b);
      const std::size_t header = i == 0 ? 12 : (i >= 8 && (i - 8) % 128 == 0) ? 66 : 2;
      const std::size_t map = b.size() >= 2 ? Get16(p) : 0;
      if (map < header || map + 4 > b.size()) {
        Error("node %x: heap page %zu has a bad page map", nid, i);
        return false;
      }
      const std::size_t n = Get16(p + map);
      if (map + 4 + 2 * (n + 1) > b.size()) {
        Error("node %x: heap page %zu page map overruns", nid, i);
        return false;
      }
      for (std::size_t k = 0; k <= n; ++k) {
        const std::size_t o = Get16(p + map + 4 + 2 * k);
        const std::size_t prev = k ? Get16(p + map + 2 + 2 * k) : header;
        if (o < prev || o > map) {
          Error("node %x: heap page %zu allocations out of order", nid, i);
          return false;
        }
      }
    }
    return true;
  }

  bool Bth(std::uint32_t nid, const Heap& heap, std::uint32_t hid, std::size_t wantKey,
           std::size_t wantEnt, std::vector<std::pair<std::string, std::string>>& records) {
    std::string_view h;
    if (!heap.Get(hid, h) || h.size() != 8 || std::uint8_t(h[0]) != 0xB5) {
      Error("node %x: bad BTH header", nid);
      return false;
    }
    const std::size_t cbKey = std::uint8_t(h[1]), cbEnt = std::uint8_t(h[2]);
    const int levels = std::uint8_t(h[3]);
    if (cbKey != wantKey || cbEnt != wantEnt || levels > 8) {
      Error("node %x: BTH has key/entry sizes %zu/%zu", nid, cbKey, cbEnt);
      return false;
    }
    const std::uint32_t root = Get32(Bytes(h) + 4);
    if (root == 0) return true;
    return BthLevel(nid, heap, root, levels, cbKey, cbEnt, records, nullptr);
  }

  bool BthLevel(std::uint32_t nid, const Heap& heap, std::uint32_t hid, int level, std::size_t cbKey,
                std::size_t cbEnt, std::vector<std::pair<std::string, std::string>>& records,
                const std::string* expectFirst) {
    std::string_view items;
    const std::size_t size = level ? cbKey + 4 : cbKey + cbEnt;
    if (!heap.Get(hid, items) || items.empty() || items.size() % size) {
      Error("node %x: BTH level %d is malformed", nid, level);
      return false;
    }
    for (std::size_t i = 0; i < items.size(); i += size) {
      std::string key(items.substr(i, cbKey));
      std::reverse(key.begin(), key.end());  // little-endian keys compare as big-endian text
      if (i == 0 && expectFirst && key != *expectFirst) Error("node %x: BTH index key differs from its child", nid);
      if (!records.empty() && key <= records.back().first && (level == 0 || i > 0))
        Error("node %x: BTH keys out of order", nid);
      if (level) {
        if (!BthLevel(nid, heap, Get32(Bytes(items) + i + cbKey), level - 1, cbKey, cbEnt, records, &key)) return false;
      } else {
        records.emplace_back(key, std::string(items.substr(i + cbKey, cbEnt)));
      }
    }
    return true;
  }

  bool Hnid(std::uint32_t nid, const Heap& heap, const Subnodes& subs, std::uint32_t hnid) {
    std::string_view v;
    if (hnid == 0) return true;
    if ((hnid & 0x1F) == 0) return heap.Get(hnid, v);
    return subs.count(hnid) > 0;
    (void)nid;
  }

  void Pc(std::uint32_t nid, const Heap& heap, const Subnodes& subs, std::map<std::uint16_t, std::string>& props) {
    std::vector<std::pair<std::string, std::string>> records;
    if (!Bth(nid, heap, Get32(Bytes(heap.blocks[0]) + 4), 2, 6, records)) return;
    for (const auto& [key, ent] : records) {
      const std::uint16_t id = std::uint16_t((std::uint8_t(key[0]) << 8) | std::uint8_t(key[1]));
      const std::uint16_t type = Get16(Bytes(ent));
      const std::uint32_t value = Get32(Bytes(ent) + 2);
      if (!InlineInPc(type) && !Hnid(nid, heap, subs, value))
        Error("node %x: property %04x refers to a missing value", nid, id);
      props[id] = ent;
    }
  }

  void Tc(std::uint32_t nid, const Heap& heap, const Subnodes& subs, std::set<std::uint32_t>& rowIds) {
    std::string_view info;
    if (!heap.Get(Get32(Bytes(heap.blocks[0]) + 4), info) || info.size() < 22 || std::uint8_t(info[0]) != 0x7C) {
      Error("node %x: bad table header", nid);
      return;
    }
    const auto* p = Bytes(info);
    const std::size_t cols = p[1];
    const std::uint16_t g4 = Get16(p + 2), g2 = Get16(p + 4), g1 = Get16(p + 6), bm = Get16(p + 8);
    if (info.size() != 22 + 8 * cols || !(g4 <= g2 && g2 <= g1 && g1 <= bm) || std::size_t(bm - g1) != (cols + 7) / 8) {
      Error("node %x: table layout is inconsistent", nid);
      return;
    }
    std::set<int> bits;
    bool hasRowId = false;
    std::uint32_t previousTag = 0;
    for (std::size_t i = 0; i < cols; ++i) {
      const std::uint8_t* c = p + 22 + 8 * i;
      const std::uint32_t tag = Get32(c);
      const std::size_t ib = Get16(c + 4), cb = c[6], bit = c[7];
      if (i > 0 && tag <= previousTag) Error("node %x: table columns not sorted by tag", nid);
      previousTag = tag;
      if (cb != TypeCellSize(std::uint16_t(tag)) || ib + cb > g1 || bit >= cols || !bits.insert(int(bit)).second)
        Error("node %x: column %08x is misplaced", nid, tag);
      if (tag == 0x67F20003 && ib == 0) hasRowId = true;
    }
    if (!hasRowId) Error("node %x: table lacks the row id column at offset 0", nid);
    // Rows.
    std::vector<std::string> blocks;
    const std::uint32_t hnidRows = Get32(p + 14);
    if (hnidRows && (hnidRows & 0x1F) == 0) {
      std::string_view rows;
      if (!heap.Get(hnidRows, rows)) Error("node %x: rows missing", nid);
      else blocks.emplace_back(rows);
    } else if (hnidRows) {
      auto it = subs.find(hnidRows);
      if (it == subs.end()) {
        Error("node %x: row subnode missing", nid);
        return;
      }
      if (!DataTree(it->second.first, blocks)) return;
    }
    std::vector<std::uint32_t> ids;
    for (const std::string& b : blocks) {
      if (bm == 0 || b.size() % bm) Error("node %x: row block is not a whole number of rows", nid);
      for (std::size_t o = 0; bm && o + bm <= b.size(); o += bm) {
        const auto* r = Bytes(b) + o;
        ids.push_back(Get32(r));
        for (std::size_t i = 0; i < cols; ++i) {
          const std::uint8_t* c = p + 22 + 8 * i;
          const std::uint16_t type = std::uint16_t(Get32(c));
          if (!(r[g1 + c[7] / 8] & (0x80 >> (c[7] % 8))) || TypeCellSize(type) != 4 || type == 0x0003 ||
              type == 0x0004 || type == 0x000A)
            continue;
          if (!Hnid(nid, heap, subs, Get32(r + Get16(c + 4))))
            Error("node %x: a table cell refers to a missing value", nid);
        }
      }
    }
    std::vector<std::pair<std::string, std::string>> index;
    if (!Bth(nid, heap, Get32(p + 10), 4, 4, index)) return;
    if (index.size() != ids.size()) Error("node %x: row index holds %zu rows, the table %zu", nid, index.size(), ids.size());
    for (const auto& [key, ent] : index) {
      const std::uint32_t rowId = (std::uint32_t(std::uint8_t(key[0])) << 24) | (std::uint32_t(std::uint8_t(key[1])) << 16) |
                                  (std::uint32_t(std::uint8_t(key[2])) << 8) | std::uint8_t(key[3]);
      const std::uint32_t at = Get32(Bytes(ent));
      if (at >= ids.size() || ids[at] != rowId) Error("node %x: row index entry %x points at another row", nid, rowId);
      rowIds.insert(rowId);
    }
  }

  void Nodes() {
    std::map<std::uint32_t, std::set<std::uint32_t>> tableRows;
    std::map<std::uint32_t, std::map<std::uint16_t, std::string>> folderProps;
    for (const auto& [nid, n] : nbt_) {
      Subnodes subs;
      if (!SubnodeTree(n.sub, subs)) continue;
      for (const auto& [snid, s] : subs) {
        std::vector<std::string> ignored;
        DataTree(s.first, ignored);
        Subnodes nested;
        SubnodeTree(s.second, nested);
        for (const auto& [x, y] : nested) {
          DataTree(y.first, ignored);
          (void)x;
        }
      }
      if (n.data == 0) continue;
      Heap heap;
      if (!DataTree(n.data, heap.blocks) || !CheckHeap(nid, heap)) continue;
      const std::uint8_t sig = Bytes(heap.blocks[0])[3];
      if (sig == 0xBC) {
        std::map<std::uint16_t, std::string> props;
        Pc(nid, heap, subs, props);
        if ((nid & 0x1F) == 2) folderProps[nid] = props;
      } else if (sig == 0x7C) {
        Tc(nid, heap, subs, tableRows[nid]);
      }
    }
    // Folder tables against the node tree.
    std::map<std::uint32_t, std::set<std::uint32_t>> childFolders, childMessages;
    for (const auto& [nid, n] : nbt_) {
      if (n.parent == nid) continue;
      if ((nid & 0x1F) == 2 || (nid & 0x1F) == 3) childFolders[n.parent].insert(nid);
      if ((nid & 0x1F) == 4) childMessages[n.parent].insert(nid);
      if ((nid & 0x1F) == 4) ++r_.messages;
    }
    for (const auto& [nid, props] : folderProps) {
      ++r_.folders;
      const std::uint32_t index = nid >> 5;
      auto hier = tableRows.find((index << 5) | 0x0D);
      auto cont = tableRows.find((index << 5) | 0x0E);
      if (hier == tableRows.end() || cont == tableRows.end()) {
        Error("folder %x lacks its hierarchy or contents table", nid);
        continue;
      }
      if (!o_.strictTables) continue;
      if (hier->second != childFolders[nid]) Error("folder %x: hierarchy table differs from its sub-folders", nid);
      if (cont->second != childMessages[nid]) Error("folder %x: contents table differs from its messages", nid);
      auto count = props.find(0x3602);
      if (count != props.end() && Get32(Bytes(count->second) + 2) != childMessages[nid].size())
        Error("folder %x: content count %u, %zu messages", nid, Get32(Bytes(count->second) + 2), childMessages[nid].size());
      auto sub = props.find(0x360A);
      if (sub != props.end() && (Bytes(sub->second)[2] != 0) != !childFolders[nid].empty())
        Error("folder %x: sub-folder flag disagrees with its sub-folders", nid);
    }
  }

  void MapPage(std::uint64_t ib, std::uint8_t type, const char* what, std::uint64_t range) {
    Use(ib, kPageSize, what);
    if (!Within(ib, kPageSize)) return;
    const std::uint8_t* p = d_ + ib;
    if (p[496] != type || p[497] != type || ComputeCrc(p, 496) != Get32(p + 500))
      Error("%s of range %llu is missing or damaged", what, (unsigned long long)range);
  }

  void Maps() {
    const std::uint64_t ranges = eof_ > kFirstAMap ? (eof_ - kFirstAMap + kAMapCoverage - 1) / kAMapCoverage : 0;
    if (ranges == 0) {
      Error("no allocation map");
      return;
    }
    if (Get64(d_ + 192) != kFirstAMap + (ranges - 1) * kAMapCoverage) Error("header: last allocation map misplaced");
    for (std::uint64_t k = 0; k < ranges; ++k) {
      const std::uint64_t ib = kFirstAMap + k * kAMapCoverage;
      Use(ib, kPageSize, "allocation map");
      if (k % 8 == 0) MapPage(ib + kPageSize, 0x83, "page map", k);
      // Free maps: the header holds the first 128 entries of each kind; then one free map
      // per 496 ranges and one free page map per 496 * 64, each after the range's page map.
      if (k >= 128 && (k - 128) % 496 == 0) MapPage(ib + 2 * kPageSize, 0x82, "free map", k);
      if (k >= 8192 && (k - 8192) % 31744 == 0) MapPage(ib + 2 * kPageSize, 0x85, "free page map", k);
    }
    std::uint64_t freeBytes = 0, unused = 0;
    auto region = used_.begin();
    for (std::uint64_t k = 0; k < ranges; ++k) {
      const std::uint64_t base = kFirstAMap + k * kAMapCoverage;
      if (!Within(base, kPageSize)) break;
      const std::uint8_t* p = d_ + base;
      if (p[496] != 0x84 || ComputeCrc(p, 496) != Get32(p + 500)) Error("allocation map %llu is damaged", (unsigned long long)k);
      std::vector<bool> want(3968, false);
      for (; region != used_.end() && region->first < base + kAMapCoverage; ++region)
        for (std::uint64_t s = (region->first - base) / 64; s < (region->first + region->second - base + 63) / 64 && s < 3968; ++s)
          want[s] = true;
      for (std::size_t s = 0; s < 3968; ++s) {
        const bool bit = p[s / 8] & (0x80 >> (s % 8));
        if (!bit) freeBytes += 64;
        if (want[s] && !bit) Error("space at %llu is used but not allocated", (unsigned long long)(base + s * 64));
        if (!want[s] && bit) ++unused;
      }
    }
    if (unused) {
      const std::string text = std::to_string(unused * 64) + " bytes are allocated but unused";
      if (o_.strictAllocation) Error("%s", text.c_str());
      else Warning(text);
    }
    if (Get64(d_ + 200) != freeBytes) Error("header: free space %llu, maps say %llu", (unsigned long long)Get64(d_ + 200), (unsigned long long)freeBytes);
  }

  const std::uint8_t* d_;
  std::uint64_t size_;
  const CheckOptions& o_;
  CheckReport& r_;
  std::uint8_t crypt_ = 0;
  std::uint64_t eof_ = 0;
  int nbtDepth_ = -1, bbtDepth_ = -1;
  std::map<std::uint32_t, Node> nbt_;
  std::map<std::uint64_t, Block> bbt_;
  std::map<std::uint64_t, std::uint64_t> used_;
  std::map<std::uint64_t, unsigned> references_;
};

}  // namespace

CheckReport CheckPst(const std::filesystem::path& path, const CheckOptions& options) {
  CheckReport report;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    report.errors.push_back("cannot open " + path.string());
    return report;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) {
    ::close(fd);
    report.errors.push_back("cannot read " + path.string());
    return report;
  }
  void* map = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) {
    report.errors.push_back("cannot map " + path.string());
    return report;
  }
  Checker(static_cast<const std::uint8_t*>(map), std::uint64_t(st.st_size), options, report).Run();
  ::munmap(map, std::size_t(st.st_size));
  return report;
}

}  // namespace pstwriter
