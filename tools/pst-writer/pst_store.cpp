// The messaging layer of the writer.
#include "tools/pst-writer/pst_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>

#include "platform/filetime.h"
#include "tools/pst-writer/pst_error.h"
#include "tools/pst-writer/pst_format.h"

namespace pstwriter {
namespace {

// Column sets of new tables, as desktop clients lay them out.
const std::vector<std::uint32_t> kHierarchyColumns = {
    0x0E300102, 0x0E330014, 0x0E340102, 0x0E380003, 0x3001001F, 0x36020003,
    0x36030003, 0x360A000B, 0x3613001F, 0x66350003, 0x66360003};
const std::vector<std::uint32_t> kContentsColumns = {
    0x00170003, 0x001A001F, 0x00360003, 0x0037001F, 0x00390040, 0x0042001F, 0x0057000B,
    0x0058000B, 0x0070001F, 0x00710102, 0x0E03001F, 0x0E04001F, 0x0E060040, 0x0E070003,
    0x0E080003, 0x0E170003, 0x0E300102, 0x0E330014, 0x0E340102, 0x0E380003, 0x0E3C0102,
    0x0E3D0102, 0x10970003, 0x30080040, 0x30130102, 0x65C60003};
const std::vector<std::uint32_t> kAssocColumns = {
    0x001A001F, 0x0E070003, 0x0E170003, 0x3001001F, 0x6800001F, 0x6803000B, 0x68051003,
    0x682F001F, 0x70030003, 0x70040102, 0x70050102, 0x7006001F, 0x70070003};
const std::vector<std::uint32_t> kSearchContentsColumns = {
    0x00170003, 0x001A001F, 0x00360003, 0x0037001F, 0x0042001F, 0x0057000B,
    0x0058000B, 0x0E03001F, 0x0E04001F, 0x0E05001F, 0x0E060040, 0x0E070003,
    0x0E080003, 0x0E170003, 0x0E2A000B, 0x30080040, 0x67F10003};
const std::vector<std::uint32_t> kRecipientColumns = {
    0x0C150003, 0x0E0F000B, 0x0FF90102, 0x0FFE0003, 0x0FFF0102, 0x3001001F, 0x3002001F,
    0x3003001F, 0x300B0102, 0x39000003, 0x39FE001F, 0x39FF001F, 0x3A40000B};
const std::vector<std::uint32_t> kAttachmentColumns = {0x0E200003, 0x3704001F, 0x37050003,
                                                       0x370B0003};

constexpr std::uint32_t kNidIpmSubtree = 0x8022;
constexpr std::uint32_t kNidSearchRoot = 0x8042;
constexpr std::uint32_t kNidDeletedItems = 0x8062;

constexpr std::uint16_t kPrDisplayName = 0x3001;
constexpr std::uint16_t kPrContentCount = 0x3602;
constexpr std::uint16_t kPrContentUnread = 0x3603;
constexpr std::uint16_t kPrSubfolders = 0x360A;
constexpr std::uint16_t kPrContainerClass = 0x3613;
constexpr std::uint32_t kMsgFlagRead = 0x01;
constexpr std::uint32_t kMsgFlagHasAttach = 0x10;
constexpr int kMaxEmbeddingDepth = 8;

std::uint32_t Tag(std::uint16_t id, std::uint16_t type) { return (std::uint32_t(id) << 16) | type; }

std::uint32_t NextLocalIndex(const SubnodeMap& subs) {
  std::uint32_t next = 0x400;
  for (const auto& [nid, e] : subs) next = std::max(next, NidIndex(nid) + 1);
  return next;
}

// The cells of a table row taken from an item's properties.
TableRow RowFromProps(std::uint32_t rowId, const PropMap& props,
                      const std::vector<std::uint32_t>& columns) {
  TableRow row;
  row.rowId = rowId;
  for (std::uint32_t tag : columns) {
    auto it = props.find(std::uint16_t(tag >> 16));
    if (it != props.end() && it->second.type == std::uint16_t(tag)) row.cells[tag] = it->second;
  }
  return row;
}

std::string ExtensionOf(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Class, subject, importance and sensitivity, code pages and times; a message without a
// delivery time gets `now` as its creation and modification time.
void SetEnvelopeProps(const NewMessage& m, std::uint64_t now, PropMap& props) {
  props[0x001A] = MakeUnicode(m.messageClass);
  props[0x0037] = MakeUnicode(m.subject);
  props[0x0E1D] = MakeUnicode(m.subject);
  props[0x0070] = MakeUnicode(m.subject);
  props[0x0017] = MakeI4(1);
  props[0x0036] = MakeI4(0);
  props[0x0E17] = MakeI4(0);
  props[0x3FDE] = MakeI4(m.codePage);
  props[0x3FFD] = MakeI4(m.codePage);
  if (m.deliveryTime) props[0x0E06] = MakeI8(kPtSysTime, m.deliveryTime);
  if (m.submitTime) props[0x0039] = MakeI8(kPtSysTime, m.submitTime);
  props[0x3007] = MakeI8(kPtSysTime, m.deliveryTime ? m.deliveryTime : now);
  props[0x3008] = MakeI8(kPtSysTime, m.deliveryTime ? m.deliveryTime : now);
}

// Sender name (the address when there is no name) and, with an address, its SMTP type.
void SetSenderProps(const NewMessage& m, PropMap& props) {
  if (m.fromName.empty() && m.fromEmail.empty()) return;
  const std::string& name = m.fromName.empty() ? m.fromEmail : m.fromName;
  props[0x0C1A] = MakeUnicode(name);
  props[0x0042] = MakeUnicode(name);
  if (!m.fromEmail.empty()) {
    props[0x0C1F] = MakeUnicode(m.fromEmail);
    props[0x0C1E] = MakeUnicode("SMTP");
    props[0x0065] = MakeUnicode(m.fromEmail);
    props[0x0064] = MakeUnicode("SMTP");
  }
}

// The To, Cc and Bcc display lists ("; " between names, the address for a nameless one).
void SetDisplayLists(const NewMessage& m, PropMap& props) {
  std::string to, cc, bcc;
  for (const NewRecipient& r : m.recipients) {
    std::string& list = r.type == 2 ? cc : r.type == 3 ? bcc : to;
    if (!list.empty()) list += "; ";
    list += r.name.empty() ? r.email : r.name;
  }
  props[0x0E04] = MakeUnicode(to);
  props[0x0E03] = MakeUnicode(cc);
  props[0x0E02] = MakeUnicode(bcc);
}

void SetBodyProps(const NewMessage& m, PropMap& props) {
  if (!m.bodyPlain.empty()) props[0x1000] = MakeUnicode(m.bodyPlain);
  if (!m.bodyHtml.empty()) props[0x1013] = MakeBinary(m.bodyHtml);
  if (!m.rtfCompressed.empty()) props[0x1009] = MakeBinary(m.rtfCompressed);
  if (!m.transportHeaders.empty()) props[0x007D] = MakeUnicode(m.transportHeaders);
}

Table RecipientTable(const NewMessage& m) {
  Table recipients{kRecipientColumns, {}};
  for (std::size_t i = 0; i < m.recipients.size(); ++i) {
    const NewRecipient& r = m.recipients[i];
    TableRow row;
    row.rowId = std::uint32_t(i);
    row.cells[Tag(0x0C15, kPtI4)] = MakeI4(std::uint32_t(r.type));
    row.cells[Tag(0x0E0F, kPtBool)] = MakeBool(true);
    row.cells[Tag(0x0FFE, kPtI4)] = MakeI4(6);
    row.cells[Tag(0x3001, kPtUnicode)] = MakeUnicode(r.name.empty() ? r.email : r.name);
    row.cells[Tag(0x3900, kPtI4)] = MakeI4(0);
    if (!r.email.empty()) {
      row.cells[Tag(0x3002, kPtUnicode)] = MakeUnicode("SMTP");
      row.cells[Tag(0x3003, kPtUnicode)] = MakeUnicode(r.email);
      row.cells[Tag(0x39FE, kPtUnicode)] = MakeUnicode(r.email);
    }
    recipients.rows.push_back(std::move(row));
  }
  return recipients;
}

// An attachment's own name, else an embedded message's subject ("message" without one),
// else "attachment.bin".
std::string AttachmentName(const NewAttachment& a) {
  if (!a.name.empty()) return a.name;
  if (a.embedded) return a.embedded->subject.empty() ? "message" : a.embedded->subject;
  return "attachment.bin";
}

// Method (5 embedded message, 1 by value), names, extension, MIME type, content id,
// rendering position and size.
void SetAttachmentProps(const NewAttachment& a, std::uint64_t dataSize, PropMap& ap) {
  const std::string name = AttachmentName(a);
  ap[0x3705] = MakeI4(a.embedded ? 5 : 1);
  ap[0x3707] = MakeUnicode(name);
  ap[0x3704] = MakeUnicode(name);
  ap[0x3001] = MakeUnicode(name);
  const std::string ext = ExtensionOf(name);
  if (!ext.empty()) ap[0x3703] = MakeUnicode(ext);
  if (!a.mime.empty()) ap[0x370E] = MakeUnicode(a.mime);
  if (!a.cid.empty()) ap[0x3712] = MakeUnicode(a.cid);
  ap[0x370B] = MakeI4(0xFFFFFFFFu);
  ap[0x0E20] = MakeI4(std::uint32_t(std::min<std::uint64_t>(dataSize + 256, 0xFFFFFFFFu)));
}

}  // namespace

struct PstStore::FolderState {
  std::uint32_t nid = 0;
  std::uint32_t parent = 0;
  PropMap props;
  Table hierarchy;
  Table contents;
  std::uint32_t hierarchyRowMatrix = 0;
  std::uint32_t contentsRowMatrix = 0;
  bool dirty = false;
  bool loadedChildren = false;
  std::map<std::string, std::uint32_t> children;  // by name
};

PstStore::PstStore() = default;
PstStore::~PstStore() = default;

void PstStore::CreateEmpty(const std::filesystem::path& out, bool ost) {
  file_.CreateBlank(out, ost);
  std::mt19937_64 random(std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         std::uint64_t(::getpid()));
  recordKey_.resize(16);
  for (char& c : recordKey_) c = char(random());
  CreateStoreNodes();
}

void PstStore::OpenSeed(const std::filesystem::path& seed, const std::filesystem::path& out) {
  file_.OpenCopy(seed, out);
  const NbtEntry* store = file_.FindNode(kNidMessageStore);
  if (!store) throw PstError("The seed PST has no message store.");
  PropMap props = ReadPc(file_, store->bidData, file_.ReadSubnodes(store->bidSub));
  auto it = props.find(0x35E0);
  if (it == props.end() || it->second.data.size() < 24)
    throw PstError("The seed PST names no IPM subtree.");
  ipmSubtree_ = Get32(Bytes(it->second.data) + 20);
  if (!file_.FindNode(ipmSubtree_)) throw PstError("The seed PST lacks its IPM subtree folder.");
}

void PstStore::CreateStoreNodes() {
  auto entryId = [&](std::uint32_t nid) {
    std::string id(4, '\0');
    id += recordKey_;
    Append32(id, nid);
    return id;
  };
  PropMap store;
  store[0x0FF9] = MakeBinary(recordKey_);
  store[kPrDisplayName] = MakeUnicode("Personal Folders");
  store[0x35DF] = MakeI4(0x89);
  store[0x35E0] = MakeBinary(entryId(kNidIpmSubtree));
  store[0x35E3] = MakeBinary(entryId(kNidDeletedItems));
  store[0x35E7] = MakeBinary(entryId(kNidSearchRoot));
  store[0x67FF] = MakeI4(0);
  WritePcNode(kNidMessageStore, store, 0);

  // One named property (in the common property set) so that no stream is empty.
  PropMap names;
  constexpr std::uint32_t kBuckets = 251;
  constexpr std::uint32_t kLid = 0x8580;
  constexpr std::uint16_t kGuidField = 3 << 1;  // first GUID of the stream, numeric name
  const std::string commonSet("\x08\x20\x06\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
  std::string entry;
  Append32(entry, kLid);
  Append16(entry, kGuidField);
  Append16(entry, 0);
  names[0x0001] = MakeI4(kBuckets);
  names[0x0002] = MakeBinary(commonSet);
  names[0x0003] = MakeBinary(entry);
  names[0x0004] = MakeBinary(std::string(4, '\0'));
  names[std::uint16_t(0x1000 + (kLid ^ kGuidField) % kBuckets)] = MakeBinary(entry);
  WritePcNode(kNidNameToIdMap, names, 0);

  WriteTableNode(kNidHierarchyTableTemplate, Table{kHierarchyColumns, {}});
  WriteTableNode(kNidContentsTableTemplate, Table{kContentsColumns, {}});
  WriteTableNode(kNidAssocContentsTableTemplate, Table{kAssocColumns, {}});
  WriteTableNode(kNidSearchContentsTableTemplate, Table{kSearchContentsColumns, {}});
  WriteTableNode(kNidAttachmentTable, Table{kAttachmentColumns, {}});
  WriteTableNode(kNidRecipientTable, Table{kRecipientColumns, {}});

  CreateFolder(kNidRootFolder, "", "", kNidRootFolder);
  ipmSubtree_ = CreateFolder(kNidRootFolder, "Top of Personal Folders", "", kNidIpmSubtree);
  CreateFolder(kNidRootFolder, "Search Root", "", kNidSearchRoot);
  CreateFolder(ipmSubtree_, "Deleted Items", "IPF.Note", kNidDeletedItems);
  for (const char* name : {"Inbox", "Outbox", "Sent Items", "Drafts"})
    CreateFolder(ipmSubtree_, name, "IPF.Note");
}

PstStore::FolderState& PstStore::Folder(std::uint32_t nid) {
  auto it = folders_.find(nid);
  if (it != folders_.end()) return *it->second;
  const NbtEntry* node = file_.FindNode(nid);
  const NbtEntry* hier = file_.FindNode(MakeNid(kNidTypeHierarchyTable, NidIndex(nid)));
  const NbtEntry* cont = file_.FindNode(MakeNid(kNidTypeContentsTable, NidIndex(nid)));
  if (!node || !hier || !cont) throw PstError("The PST lacks the tables of a folder.");
  auto state = std::make_unique<FolderState>();
  state->nid = nid;
  state->parent = node->nidParent;
  state->props = ReadPc(file_, node->bidData, file_.ReadSubnodes(node->bidSub));
  state->hierarchy = ReadTc(file_, hier->bidData, file_.ReadSubnodes(hier->bidSub),
                            &state->hierarchyRowMatrix);
  state->contents = ReadTc(file_, cont->bidData, file_.ReadSubnodes(cont->bidSub),
                           &state->contentsRowMatrix);
  return *folders_.emplace(nid, std::move(state)).first->second;
}

std::uint32_t PstStore::CreateFolder(std::uint32_t parent, const std::string& name,
                                     const std::string& containerClass, std::uint32_t nid,
                                     const std::string& comment) {
  if (nid == 0) nid = file_.AllocateNid(kNidTypeNormalFolder);
  auto state = std::make_unique<FolderState>();
  state->nid = nid;
  state->parent = parent;
  state->props[kPrDisplayName] = MakeUnicode(name);
  if (!comment.empty()) state->props[0x3004] = MakeUnicode(comment);
  state->props[kPrContentCount] = MakeI4(0);
  state->props[kPrContentUnread] = MakeI4(0);
  state->props[kPrSubfolders] = MakeBool(false);
  if (!containerClass.empty()) state->props[kPrContainerClass] = MakeUnicode(containerClass);
  state->hierarchy.columns = kHierarchyColumns;
  state->contents.columns = kContentsColumns;
  state->dirty = true;
  state->loadedChildren = true;
  // Reserve the node id now so later allocations see it as used.
  file_.SetNode(nid, NbtEntry{0, 0, parent});
  FolderState& created = *folders_.emplace(nid, std::move(state)).first->second;
  WriteTableNode(MakeNid(kNidTypeAssocContentsTable, NidIndex(nid)), Table{kAssocColumns, {}});
  if (parent != nid) {
    FolderState& p = Folder(parent);
    LoadChildren(p);
    p.children.emplace(name, nid);
    p.props[kPrSubfolders] = MakeBool(true);
    p.hierarchy.rows.push_back(RowFromProps(nid, created.props, p.hierarchy.columns));
    p.dirty = true;
  }
  return nid;
}

void PstStore::LoadChildren(FolderState& p) {
  if (p.loadedChildren) return;
  p.loadedChildren = true;
  for (const auto& [nid, e] : file_.Nodes()) {
    if (e.nidParent != p.nid || nid == p.nid || NidType(nid) != kNidTypeNormalFolder) continue;
    if (e.bidData == 0) continue;
    PropMap props = ReadPc(file_, e.bidData, file_.ReadSubnodes(e.bidSub));
    auto it = props.find(kPrDisplayName);
    const std::string childName = it == props.end() ? std::string() : ValueText(it->second);
    p.children.emplace(childName, nid);
  }
}

std::uint32_t PstStore::FindOrCreateFolder(std::uint32_t parent, const std::string& name) {
  FolderState& p = Folder(parent);
  LoadChildren(p);
  auto it = p.children.find(name);
  if (it != p.children.end()) return it->second;
  return CreateFolder(parent, name, "IPF.Note");
}

void PstStore::StreamAttachment(const NewAttachment& a, PropMap& props, SubnodeMap& subnodes,
                                std::uint32_t& localIndex, std::uint64_t& size) {
  if (a.hasData) {
    props[0x3701] = MakeBinary(a.data);
    size = a.data.size();
    return;
  }
  int fd = ::open(a.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowSystemError("Cannot open the attachment file " + a.path.string(), errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && std::uint64_t(st.st_size) > 0xFFFFFFFFull) {
    ::close(fd);
    throw PstError("The attachment " + a.path.string() +
                   " is 4 GiB or larger, more than a PST can hold.");
  }
  DataTreeWriter writer(file_);
  std::string buffer(1 << 16, '\0');
  std::string small;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      ThrowSystemError("Cannot read the attachment file " + a.path.string(), e);
    }
    if (n == 0) break;
    try {
      writer.Append(std::string_view(buffer.data(), std::size_t(n)));
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (small.size() <= kMaxHeapItem) small.append(buffer.data(), std::size_t(n));
  }
  ::close(fd);
  size = writer.Size();
  if (size <= kMaxHeapItem) {
    // Small data lives in the heap; the blocks written for it are dropped again.
    file_.ReleaseDataTree(writer.Finish());
    props[0x3701] = MakeBinary(small);
    return;
  }
  const std::uint32_t nid = MakeNid(kNidTypeLtp, localIndex++);
  subnodes[nid] = SubnodeEntry{writer.Finish(), 0};
  PropValue v{kPtBinary, std::string(), nid};
  props[0x3701] = v;
}

void PstStore::AddMessage(std::uint32_t folderNid, const NewMessage& m) {
  FolderState& folder = Folder(folderNid);
  const std::uint32_t nid = file_.AllocateNid(kNidTypeNormalMessage);
  file_.SetNode(nid, NbtEntry{0, 0, folderNid});
  PropMap props;
  SubnodeMap subnodes;
  BuildMessage(m, props, subnodes, 0);
  std::uint32_t localIndex = NextLocalIndex(subnodes);
  auto pages = BuildPc(file_, props, subnodes, localIndex);
  file_.SetNode(nid, NbtEntry{file_.WriteDataTree(pages), file_.WriteSubnodes(subnodes), folderNid});

  folder.contents.rows.push_back(RowFromProps(nid, props, folder.contents.columns));
  folder.props[kPrContentCount] = MakeI4(ValueI4(folder.props[kPrContentCount]) + 1);
  if (!m.read) folder.props[kPrContentUnread] = MakeI4(ValueI4(folder.props[kPrContentUnread]) + 1);
  folder.dirty = true;
}

void PstStore::BuildMessage(const NewMessage& m, PropMap& props, SubnodeMap& subnodes, int depth) {
  if (depth > kMaxEmbeddingDepth) throw PstError("Embedded messages are nested too deeply.");
  SetEnvelopeProps(m, platform::NowFileTime(), props);
  SetSenderProps(m, props);
  SetDisplayLists(m, props);
  SetBodyProps(m, props);
  props[0x0057] = MakeBool(false);
  props[0x0058] = MakeBool(false);
  WriteTableSubnode(kNidRecipientTable, RecipientTable(m), subnodes);

  // The message size: its properties as they stand here, then the attachments' data.
  std::uint64_t size = 0;
  for (const auto& [id, v] : props) size += v.data.size() + 8;
  if (!m.attachments.empty()) {
    size += WriteAttachments(m, depth, subnodes);
    props[0x0E1B] = MakeBool(true);
  }
  std::uint32_t flags = m.extraFlags;
  if (m.read) flags |= kMsgFlagRead;
  if (!m.attachments.empty()) flags |= kMsgFlagHasAttach;
  props[0x0E07] = MakeI4(flags);
  props[0x0E08] = MakeI4(std::uint32_t(std::min<std::uint64_t>(size, 0x7FFFFFFF)));
}

void PstStore::WriteTableSubnode(std::uint32_t nid, const Table& table, SubnodeMap& subnodes) {
  SubnodeMap inner;
  std::uint32_t innerIndex = 0x400;
  auto pages = BuildTc(file_, table, inner, innerIndex);
  subnodes[nid] = SubnodeEntry{file_.WriteDataTree(pages), file_.WriteSubnodes(inner)};
}

std::uint64_t PstStore::WriteAttachments(const NewMessage& m, int depth, SubnodeMap& subnodes) {
  Table table{kAttachmentColumns, {}};
  std::uint32_t attachIndex = 0x400;
  std::uint64_t total = 0;
  for (const NewAttachment& a : m.attachments) {
    PropMap ap;
    SubnodeMap inner;
    std::uint32_t innerIndex = 0x400;
    std::uint64_t dataSize = 0;
    if (a.embedded) dataSize = EmbedMessage(*a.embedded, depth, ap, inner, innerIndex);
    else StreamAttachment(a, ap, inner, innerIndex, dataSize);
    SetAttachmentProps(a, dataSize, ap);
    auto pages = BuildPc(file_, ap, inner, innerIndex);
    const std::uint32_t attachNid = MakeNid(kNidTypeAttachment, attachIndex++);
    subnodes[attachNid] = SubnodeEntry{file_.WriteDataTree(pages), file_.WriteSubnodes(inner)};
    table.rows.push_back(RowFromProps(attachNid, ap, kAttachmentColumns));
    total += dataSize;
  }
  WriteTableSubnode(kNidAttachmentTable, table, subnodes);
  return total;
}

std::uint64_t PstStore::EmbedMessage(const NewMessage& embedded, int depth, PropMap& ap, SubnodeMap& inner,
                                     std::uint32_t& innerIndex) {
  PropMap ep;
  SubnodeMap es;
  BuildMessage(embedded, ep, es, depth + 1);
  std::uint32_t embeddedIndex = NextLocalIndex(es);
  auto embeddedPages = BuildPc(file_, ep, es, embeddedIndex);
  const std::uint32_t embeddedNid = MakeNid(kNidTypeNormalMessage, innerIndex++);
  const std::uint64_t bid = file_.WriteDataTree(embeddedPages);
  inner[embeddedNid] = SubnodeEntry{bid, file_.WriteSubnodes(es)};
  const std::uint64_t dataSize = ValueI4(ep[0x0E08]);
  std::string object;
  Append32(object, embeddedNid);
  Append32(object, std::uint32_t(dataSize));
  ap[0x3701] = PropValue{kPtObject, object, 0};
  return dataSize;
}

void PstStore::WritePcNode(std::uint32_t nid, const PropMap& props, std::uint32_t parent) {
  const NbtEntry* old = file_.FindNode(nid);
  NbtEntry previous = old ? *old : NbtEntry{};
  SubnodeMap subs = file_.ReadSubnodes(previous.bidSub);
  std::uint32_t local = NextLocalIndex(subs);
  auto pages = BuildPc(file_, props, subs, local);
  NbtEntry entry{file_.WriteDataTree(pages), 0, parent};
  file_.ReleaseDataTree(previous.bidData);
  file_.ReleaseSubnodeTree(previous.bidSub, false);
  entry.bidSub = file_.WriteSubnodes(subs);
  file_.SetNode(nid, entry);
}

void PstStore::WriteTableNode(std::uint32_t nid, const Table& table, std::uint32_t parent) {
  const NbtEntry* old = file_.FindNode(nid);
  NbtEntry previous = old ? *old : NbtEntry{};
  SubnodeMap subs = file_.ReadSubnodes(previous.bidSub);
  std::uint32_t rowMatrix = 0;
  if (previous.bidData) {
    ReadTc(file_, previous.bidData, subs, &rowMatrix);
    if (rowMatrix) {
      file_.ReleaseDataTree(subs[rowMatrix].bidData);
      file_.ReleaseSubnodeTree(subs[rowMatrix].bidSub, true);
      subs.erase(rowMatrix);
    }
  }
  std::uint32_t local = NextLocalIndex(subs);
  auto pages = BuildTc(file_, table, subs, local);
  NbtEntry entry{file_.WriteDataTree(pages), 0, parent ? parent : previous.nidParent};
  file_.ReleaseDataTree(previous.bidData);
  file_.ReleaseSubnodeTree(previous.bidSub, false);
  entry.bidSub = file_.WriteSubnodes(subs);
  file_.SetNode(nid, entry);
}

void PstStore::Commit() {
  std::vector<std::uint32_t> dirty;
  for (auto& [nid, f] : folders_)
    if (f->dirty) dirty.push_back(nid);
  // Keep each parent's hierarchy row in step with the folder's counts.
  for (std::uint32_t nid : dirty) {
    FolderState& f = *folders_.at(nid);
    if (f.parent == nid || !file_.FindNode(f.parent)) continue;
    FolderState& parent = Folder(f.parent);
    for (TableRow& row : parent.hierarchy.rows) {
      if (row.rowId != nid) continue;
      TableRow fresh = RowFromProps(nid, f.props, parent.hierarchy.columns);
      for (auto& [tag, v] : fresh.cells) row.cells[tag] = v;
      parent.dirty = true;
    }
  }
  for (auto& [nid, f] : folders_) {
    if (!f->dirty) continue;
    WritePcNode(nid, f->props, f->parent);
    WriteTableNode(MakeNid(kNidTypeHierarchyTable, NidIndex(nid)), f->hierarchy);
    WriteTableNode(MakeNid(kNidTypeContentsTable, NidIndex(nid)), f->contents);
    f->dirty = false;
  }
  file_.Commit();
}

}  // namespace pstwriter
