// Heap-on-node, BTH, property contexts and table contexts.
#include "tools/pst-writer/ltp.h"

#include <algorithm>
#include <cstring>

#include "platform/utf.h"
#include "tools/pst-writer/pst_error.h"
#include "tools/pst-writer/pst_format.h"

namespace pstwriter {
namespace {

constexpr std::uint8_t kHeapSig = 0xEC;
constexpr std::uint8_t kSigBth = 0xB5;
constexpr std::uint8_t kSigPc = 0xBC;
constexpr std::uint8_t kSigTc = 0x7C;
constexpr int kMaxBthLevels = 8;

[[noreturn]] void Damaged(const char* what) {
  throw PstError(std::string("The PST holds a damaged ") + what + ".");
}

bool IsHid(std::uint32_t hnid) { return (hnid & 0x1F) == 0; }

std::size_t CellSize(std::uint16_t type) {
  const std::size_t fixed = FixedSize(type);
  if (fixed == 0 || fixed > 8) return 4;  // HNID of a variable value
  return fixed;
}

// Stores a variable value in the heap, or in a new subnode when it is too large.
std::uint32_t StoreVariable(NdbFile& file, HeapBuilder& heap, const PropValue& v,
                            SubnodeMap& subnodes, std::uint32_t& nextLocalIndex) {
  if (v.subnode != 0) return v.subnode;
  if (v.data.empty()) return 0;  // empty values take no heap item
  if (v.data.size() <= kMaxHeapItem) return heap.Allocate(v.data);
  const std::uint32_t nid = MakeNid(kNidTypeLtp, nextLocalIndex++);
  subnodes[nid] = SubnodeEntry{file.WriteData(v.data), 0};
  return nid;
}

PropValue LoadVariable(const NdbFile& file, const HeapReader& heap, std::uint16_t type,
                       std::uint32_t hnid, const SubnodeMap& subnodes) {
  PropValue v;
  v.type = type;
  if (hnid == 0) return v;
  if (IsHid(hnid)) {
    v.data = std::string(heap.Get(hnid));
    return v;
  }
  auto it = subnodes.find(hnid);
  if (it == subnodes.end()) Damaged("property value");
  v.data = file.ReadData(it->second.bidData);
  v.subnode = hnid;
  return v;
}

}  // namespace

std::size_t FixedSize(std::uint16_t type) {
  switch (type) {
    case kPtI2: return 2;
    case kPtBool: return 1;
    case kPtI4: case kPtR4: case kPtError: return 4;
    case kPtR8: case kPtCurrency: case kPtAppTime: case kPtI8: case kPtSysTime: return 8;
    case kPtClsid: return 16;
    default: return 0;
  }
}

PropValue MakeI4(std::uint32_t v) {
  PropValue p{kPtI4, std::string(4, '\0'), 0};
  Put32(reinterpret_cast<std::uint8_t*>(p.data.data()), v);
  return p;
}

PropValue MakeI8(std::uint16_t type, std::uint64_t v) {
  PropValue p{type, std::string(8, '\0'), 0};
  Put64(reinterpret_cast<std::uint8_t*>(p.data.data()), v);
  return p;
}

PropValue MakeBool(bool v) { return PropValue{kPtBool, std::string(1, v ? '\1' : '\0'), 0}; }

PropValue MakeUnicode(std::string_view utf8) {
  return PropValue{kPtUnicode, platform::Utf16ToLeBytes(platform::Utf8ToUtf16(utf8)), 0};
}

PropValue MakeBinary(std::string bytes) { return PropValue{kPtBinary, std::move(bytes), 0}; }

std::uint32_t ValueI4(const PropValue& v) {
  std::uint8_t b[4] = {};
  std::memcpy(b, v.data.data(), std::min<std::size_t>(4, v.data.size()));
  return Get32(b);
}

std::string ValueText(const PropValue& v) {
  if (v.type == kPtUnicode) return platform::Utf16ToUtf8(platform::LeBytesToUtf16(v.data));
  return v.data;
}

std::size_t HeapBuilder::HeaderSize(std::size_t page) const {
  if (page == 0) return 12;
  if (page >= 8 && (page - 8) % 128 == 0) return 66;
  return 2;
}

std::uint32_t HeapBuilder::Allocate(std::string_view bytes) {
  if (bytes.size() > kMaxHeapItem) throw PstError("Internal error: heap item too large.");
  auto fits = [&](std::size_t index) {
    const Page& p = pages_[index];
    const std::size_t n = p.items.size() + 1;
    return p.items.size() < 2047 &&
           HeaderSize(index) + p.used + bytes.size() + 1 + 4 + 2 * (n + 1) <= kMaxBlockData;
  };
  if (pages_.empty() || !fits(pages_.size() - 1)) pages_.emplace_back();
  const std::size_t index = pages_.size() - 1;
  Page& page = pages_[index];
  page.items.emplace_back(bytes);
  page.used += bytes.size();
  return std::uint32_t(index << 16) | std::uint32_t(page.items.size() << 5);
}

void HeapBuilder::Replace(std::uint32_t hid, std::string_view bytes) {
  std::string& item = pages_.at(hid >> 16).items.at(((hid >> 5) & 0x7FF) - 1);
  if (item.size() != bytes.size()) throw PstError("Internal error: heap item size changed.");
  item.assign(bytes);
}

std::vector<std::string> HeapBuilder::Finish(std::uint8_t clientSig,
                                             std::uint32_t hidUserRoot) const {
  std::vector<Page> pages = pages_;
  if (pages.empty()) pages.emplace_back();
  std::vector<std::string> blocks;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::string block(HeaderSize(i), '\0');
    std::vector<std::uint16_t> offsets;
    for (const std::string& item : pages[i].items) {
      offsets.push_back(std::uint16_t(block.size()));
      block += item;
    }
    offsets.push_back(std::uint16_t(block.size()));
    if (block.size() % 2) block.push_back('\0');
    auto* p = reinterpret_cast<std::uint8_t*>(block.data());
    Put16(p, std::uint16_t(block.size()));
    if (i == 0) {
      p[2] = kHeapSig;
      p[3] = clientSig;
      Put32(p + 4, hidUserRoot);
    }
    Append16(block, std::uint16_t(pages[i].items.size()));
    Append16(block, 0);
    for (std::uint16_t o : offsets) Append16(block, o);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

HeapReader::HeapReader(std::vector<std::string> blocks) : blocks_(std::move(blocks)) {
  if (blocks_.empty() || blocks_[0].size() < 12) Damaged("heap");
  const auto* p = Bytes(blocks_[0]);
  if (p[2] != kHeapSig) Damaged("heap");
  clientSig_ = p[3];
  userRoot_ = Get32(p + 4);
}

std::string_view HeapReader::Get(std::uint32_t hid) const {
  const std::size_t page = hid >> 16;
  const std::size_t index = (hid >> 5) & 0x7FF;
  if (!IsHid(hid) || page >= blocks_.size() || index == 0) Damaged("heap reference");
  const std::string& b = blocks_[page];
  const auto* p = Bytes(b);
  if (b.size() < 2) Damaged("heap page");
  const std::size_t map = Get16(p);
  if (map + 4 > b.size()) Damaged("heap page");
  const std::size_t count = Get16(p + map);
  if (index > count || map + 4 + 2 * (count + 1) > b.size()) Damaged("heap reference");
  const std::size_t begin = Get16(p + map + 4 + 2 * (index - 1));
  const std::size_t end = Get16(p + map + 4 + 2 * index);
  if (begin > end || end > map) Damaged("heap item");
  return std::string_view(b).substr(begin, end - begin);
}

std::uint32_t BuildBth(HeapBuilder& heap, std::uint8_t cbKey, std::uint8_t cbEnt,
                       const BthRecords& records) {
  std::string header;
  header.push_back(char(kSigBth));
  header.push_back(char(cbKey));
  header.push_back(char(cbEnt));
  header.push_back(0);
  Append32(header, 0);
  const std::uint32_t hidHeader = heap.Allocate(header);
  if (records.empty()) return hidHeader;
  // Leaves, then index levels of (first key, HID) until one allocation holds a level.
  std::vector<std::pair<std::string, std::uint32_t>> level;
  const std::size_t perLeaf = kMaxHeapItem / (cbKey + cbEnt);
  for (std::size_t i = 0; i < records.size(); i += perLeaf) {
    std::string leaf;
    for (std::size_t j = i; j < std::min(records.size(), i + perLeaf); ++j)
      leaf += records[j].first + records[j].second;
    level.emplace_back(records[i].first, heap.Allocate(leaf));
  }
  int levels = 0;
  const std::size_t perIndex = kMaxHeapItem / (cbKey + 4u);
  while (level.size() > 1) {
    ++levels;
    std::vector<std::pair<std::string, std::uint32_t>> next;
    for (std::size_t i = 0; i < level.size(); i += perIndex) {
      std::string index;
      for (std::size_t j = i; j < std::min(level.size(), i + perIndex); ++j) {
        index += level[j].first;
        Append32(index, level[j].second);
      }
      next.emplace_back(level[i].first, heap.Allocate(index));
    }
    level = std::move(next);
  }
  header[3] = char(levels);
  Put32(reinterpret_cast<std::uint8_t*>(header.data()) + 4, level[0].second);
  heap.Replace(hidHeader, header);
  return hidHeader;
}

namespace {
void ReadBthLevel(const HeapReader& heap, std::uint32_t hid, int level, std::size_t cbKey,
                  std::size_t cbEnt, BthRecords& out) {
  const std::string_view items = heap.Get(hid);
  const std::size_t size = level > 0 ? cbKey + 4 : cbKey + cbEnt;
  if (items.size() % size) Damaged("BTH");
  for (std::size_t i = 0; i < items.size(); i += size) {
    if (level > 0) {
      ReadBthLevel(heap, Get32(Bytes(items) + i + cbKey), level - 1, cbKey, cbEnt, out);
    } else {
      out.emplace_back(std::string(items.substr(i, cbKey)),
                       std::string(items.substr(i + cbKey, cbEnt)));
    }
  }
}
}  // namespace

BthRecords ReadBth(const HeapReader& heap, std::uint32_t hidHeader, std::uint8_t* cbKeyOut,
                   std::uint8_t* cbEntOut) {
  const std::string_view h = heap.Get(hidHeader);
  if (h.size() < 8 || std::uint8_t(h[0]) != kSigBth) Damaged("BTH header");
  const std::uint8_t cbKey = std::uint8_t(h[1]);
  const std::uint8_t cbEnt = std::uint8_t(h[2]);
  const int levels = std::uint8_t(h[3]);
  const std::uint32_t root = Get32(Bytes(h) + 4);
  if (cbKey == 0 || levels > kMaxBthLevels) Damaged("BTH header");
  if (cbKeyOut) *cbKeyOut = cbKey;
  if (cbEntOut) *cbEntOut = cbEnt;
  BthRecords out;
  if (root != 0) ReadBthLevel(heap, root, levels, cbKey, cbEnt, out);
  return out;
}

std::vector<std::string> BuildPc(NdbFile& file, const PropMap& props, SubnodeMap& subnodes,
                                 std::uint32_t& nextLocalIndex) {
  HeapBuilder heap;
  BthRecords records;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> values;
  for (const auto& [id, v] : props) {
    std::string key, data;
    Append16(key, id);
    Append16(data, v.type);
    const std::size_t fixed = FixedSize(v.type);
    if (fixed != 0 && fixed <= 4) {
      std::string inline4 = v.data;
      inline4.resize(4, '\0');
      data += inline4;
    } else if (fixed != 0) {
      Append32(data, heap.Allocate(v.data));
    } else {
      Append32(data, StoreVariable(file, heap, v, subnodes, nextLocalIndex));
    }
    records.emplace_back(key, data);
  }
  const std::uint32_t root = BuildBth(heap, 2, 6, records);
  return heap.Finish(kSigPc, root);
}

PropMap ReadPc(const NdbFile& file, std::uint64_t bidData, const SubnodeMap& subnodes) {
  HeapReader heap(file.ReadDataTree(bidData));
  if (heap.ClientSig() != kSigPc) Damaged("property context");
  std::uint8_t cbKey = 0, cbEnt = 0;
  const BthRecords records = ReadBth(heap, heap.UserRoot(), &cbKey, &cbEnt);
  if (cbKey != 2 || cbEnt != 6) Damaged("property context");
  PropMap props;
  for (const auto& [key, data] : records) {
    const std::uint16_t id = Get16(Bytes(key));
    const std::uint16_t type = Get16(Bytes(data));
    const std::uint32_t value = Get32(Bytes(data) + 2);
    const std::size_t fixed = FixedSize(type);
    PropValue v;
    if (fixed != 0 && fixed <= 4) {
      v.type = type;
      v.data = data.substr(2, fixed);
    } else if (fixed != 0) {
      v.type = type;
      v.data = std::string(heap.Get(value));
    } else {
      v = LoadVariable(file, heap, type, value, subnodes);
    }
    props[id] = std::move(v);
  }
  return props;
}

namespace {

// One column of a table context: where its cell sits in a row and its bit in the
// cell-existence bitmap.
struct TcColumn {
  std::uint32_t tag;
  std::uint16_t ib = 0;
  std::uint8_t cb = 0;
  std::uint8_t bit = 0;
};

// The row layout: the columns in row order, the four group ends (8- and 4-byte cells,
// 2-byte, 1-byte, bitmap) and the start of the cell-existence bitmap.
struct TcLayout {
  std::vector<TcColumn> columns;
  std::uint16_t rgib[4] = {};
  std::uint16_t bitmapStart = 0;
  std::size_t rowSize = 0;
};

// Row id and version first, then the table's other columns (each once), wider cells first
// so each group stays aligned: 8, then 4, then 2, then 1 byte.
TcLayout LayOutTcRow(const Table& table) {
  TcLayout layout;
  std::vector<TcColumn>& cols = layout.columns;
  cols = {{kTagRowId}, {kTagRowVer}};
  std::vector<std::uint32_t> others;
  for (std::uint32_t tag : table.columns)
    if (tag != kTagRowId && tag != kTagRowVer &&
        std::find(others.begin(), others.end(), tag) == others.end())
      others.push_back(tag);
  std::stable_sort(others.begin(), others.end(), [](std::uint32_t a, std::uint32_t b) {
    return CellSize(std::uint16_t(a)) > CellSize(std::uint16_t(b));
  });
  for (std::uint32_t tag : others) cols.push_back(TcColumn{tag});
  std::uint16_t offset = 0;
  std::uint16_t* rgib = layout.rgib;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    cols[i].cb = std::uint8_t(CellSize(std::uint16_t(cols[i].tag)));
    cols[i].ib = offset;
    cols[i].bit = std::uint8_t(i);
    offset = std::uint16_t(offset + cols[i].cb);
    const bool last = i + 1 == cols.size();
    const std::uint8_t nextCb = last ? 0 : std::uint8_t(CellSize(std::uint16_t(cols[i + 1].tag)));
    if (cols[i].cb >= 4 && nextCb < 4) rgib[0] = offset;
    if (cols[i].cb >= 2 && nextCb < 2) rgib[1] = offset;
    if (last) rgib[2] = offset;
  }
  if (rgib[1] < rgib[0]) rgib[1] = rgib[0];
  rgib[2] = offset;
  const std::size_t ceb = (cols.size() + 7) / 8;
  rgib[3] = std::uint16_t(offset + ceb);
  layout.bitmapStart = offset;
  layout.rowSize = rgib[3];
  return layout;
}

// Offset in the TCINFO record of the row index and row matrix references, filled in last.
constexpr std::size_t kTcInfoReferences = 10;

// The TCINFO record: signature, column count, group ends, two references left 0, and the
// column descriptions in tag order.
std::string BuildTcInfo(const TcLayout& layout) {
  std::string tcinfo;
  tcinfo.push_back(char(kSigTc));
  tcinfo.push_back(char(layout.columns.size()));
  for (std::uint16_t v : layout.rgib) Append16(tcinfo, v);
  Append32(tcinfo, 0);  // row index
  Append32(tcinfo, 0);  // rows
  Append32(tcinfo, 0);  // deprecated index
  std::vector<TcColumn> sorted = layout.columns;
  std::sort(sorted.begin(), sorted.end(), [](const TcColumn& a, const TcColumn& b) { return a.tag < b.tag; });
  for (const TcColumn& c : sorted) {
    Append32(tcinfo, c.tag);
    Append16(tcinfo, c.ib);
    tcinfo.push_back(char(c.cb));
    tcinfo.push_back(char(c.bit));
  }
  return tcinfo;
}

// One row's bytes: fixed cells in place, variable ones stored in the heap (or a subnode) by
// reference, and a bit set for every cell present.
std::string BuildTcRow(NdbFile& file, HeapBuilder& heap, const TcLayout& layout, const TableRow& row,
                       SubnodeMap& subnodes, std::uint32_t& nextLocalIndex) {
  std::string bytes(layout.rowSize, '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(bytes.data());
  for (const TcColumn& c : layout.columns) {
    PropValue value;
    if (c.tag == kTagRowId) {
      value = MakeI4(row.rowId);
    } else if (c.tag == kTagRowVer) {
      value = MakeI4(0);
    } else {
      auto it = row.cells.find(c.tag);
      if (it == row.cells.end()) continue;
      value = it->second;
    }
    const std::uint16_t type = std::uint16_t(c.tag);
    const std::size_t fixed = FixedSize(type);
    if (fixed != 0 && fixed <= 8) {
      std::memcpy(p + c.ib, value.data.data(), std::min<std::size_t>(fixed, value.data.size()));
    } else {
      value.type = type;
      Put32(p + c.ib, StoreVariable(file, heap, value, subnodes, nextLocalIndex));
    }
    p[layout.bitmapStart + c.bit / 8] |= std::uint8_t(0x80 >> (c.bit % 8));
  }
  return bytes;
}

// The row index: a BTH from row id to row number, in row-id order.
std::uint32_t BuildTcRowIndex(HeapBuilder& heap, const std::vector<TableRow>& rows) {
  BthRecords index;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string key, data;
    Append32(key, rows[r].rowId);
    Append32(data, std::uint32_t(r));
    index.emplace_back(key, data);
  }
  std::sort(index.begin(), index.end(), [](const auto& a, const auto& b) {
    return Get32(Bytes(a.first)) < Get32(Bytes(b.first));
  });
  return BuildBth(heap, 4, 4, index);
}

// The row matrix: one heap item when it fits, else a subnode of whole-row blocks; 0 for no rows.
std::uint32_t StoreTcRows(NdbFile& file, HeapBuilder& heap, const std::vector<std::string>& rows,
                          std::size_t rowSize, SubnodeMap& subnodes, std::uint32_t& nextLocalIndex) {
  if (rows.empty()) return 0;
  if (rows.size() * rowSize <= kMaxHeapItem) {
    std::string all;
    for (const auto& r : rows) all += r;
    return heap.Allocate(all);
  }
  // Rows never straddle a block.
  const std::size_t perBlock = kMaxBlockData / rowSize;
  std::vector<std::string> blocks;
  for (std::size_t i = 0; i < rows.size(); i += perBlock) {
    std::string b;
    for (std::size_t j = i; j < std::min(rows.size(), i + perBlock); ++j) b += rows[j];
    blocks.push_back(std::move(b));
  }
  const std::uint32_t nid = MakeNid(kNidTypeLtp, nextLocalIndex++);
  subnodes[nid] = SubnodeEntry{file.WriteDataTree(blocks), 0};
  return nid;
}

}  // namespace

std::vector<std::string> BuildTc(NdbFile& file, const Table& table, SubnodeMap& subnodes,
                                 std::uint32_t& nextLocalIndex) {
  const TcLayout layout = LayOutTcRow(table);
  HeapBuilder heap;
  std::string tcinfo = BuildTcInfo(layout);
  const std::uint32_t hidInfo = heap.Allocate(tcinfo);
  std::vector<std::string> rows;
  for (const TableRow& row : table.rows)
    rows.push_back(BuildTcRow(file, heap, layout, row, subnodes, nextLocalIndex));
  const std::uint32_t hidIndex = BuildTcRowIndex(heap, table.rows);
  const std::uint32_t hnidRows = StoreTcRows(file, heap, rows, layout.rowSize, subnodes, nextLocalIndex);
  auto* references = reinterpret_cast<std::uint8_t*>(tcinfo.data()) + kTcInfoReferences;
  Put32(references, hidIndex);
  Put32(references + 4, hnidRows);
  heap.Replace(hidInfo, tcinfo);
  return heap.Finish(kSigTc, hidInfo);
}

Table ReadTc(const NdbFile& file, std::uint64_t bidData, const SubnodeMap& subnodes,
             std::uint32_t* rowMatrixNid) {
  HeapReader heap(file.ReadDataTree(bidData));
  if (heap.ClientSig() != kSigTc) Damaged("table context");
  const std::string_view info = heap.Get(heap.UserRoot());
  const auto* p = Bytes(info);
  if (info.size() < 22 || p[0] != kSigTc) Damaged("table context");
  const std::size_t count = p[1];
  if (info.size() < 22 + 8 * count) Damaged("table context");
  const std::size_t rowSize = Get16(p + 8);
  const std::size_t fixedEnd = Get16(p + 6);
  const std::uint32_t hnidRows = Get32(p + 14);
  std::vector<TcColumn> cols;
  Table table;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* c = p + 22 + 8 * i;
    TcColumn col{Get32(c), Get16(c + 4), c[6], c[7]};
    if (std::size_t(col.ib) + col.cb > fixedEnd || fixedEnd + col.bit / 8 >= rowSize)
      Damaged("table column");
    cols.push_back(col);
    if (col.tag != kTagRowId && col.tag != kTagRowVer) table.columns.push_back(col.tag);
  }
  std::vector<std::string> blocks;
  if (rowMatrixNid) *rowMatrixNid = 0;
  if (hnidRows != 0 && IsHid(hnidRows)) {
    blocks.emplace_back(heap.Get(hnidRows));
  } else if (hnidRows != 0) {
    auto it = subnodes.find(hnidRows);
    if (it == subnodes.end()) Damaged("table rows");
    blocks = file.ReadDataTree(it->second.bidData);
    if (rowMatrixNid) *rowMatrixNid = hnidRows;
  }
  if (rowSize == 0) return table;
  for (const std::string& block : blocks) {
    for (std::size_t off = 0; off + rowSize <= block.size(); off += rowSize) {
      const auto* r = Bytes(block) + off;
      TableRow row;
      for (const TcColumn& c : cols) {
        if (!(r[fixedEnd + c.bit / 8] & (0x80 >> (c.bit % 8)))) continue;
        if (c.tag == kTagRowId) {
          row.rowId = Get32(r + c.ib);
          continue;
        }
        if (c.tag == kTagRowVer) continue;
        const std::uint16_t type = std::uint16_t(c.tag);
        const std::size_t fixed = FixedSize(type);
        if (fixed != 0 && fixed <= 8) {
          row.cells[c.tag] = PropValue{type, std::string(reinterpret_cast<const char*>(r + c.ib),
                                                         std::min<std::size_t>(fixed, c.cb)), 0};
        } else {
          row.cells[c.tag] = LoadVariable(file, heap, type, Get32(r + c.ib), subnodes);
        }
      }
      table.rows.push_back(std::move(row));
    }
  }
  return table;
}

}  // namespace pstwriter
