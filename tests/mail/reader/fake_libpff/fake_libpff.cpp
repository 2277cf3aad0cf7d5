// A stand-in libpff.so.1 for the reader's tests: an in-memory archive chosen by scenario name
// (fake_pff_load_scenario), with faults, huge attachments and zero-filled blocks on request,
// and recovered and orphan items with a recovery scan whose outcome the tests choose.
// Built without sanitizers; FAKE_REQUIRED_ONLY leaves out every optional entry and
// FAKE_MISSING_REQUIRED also drops one required entry.
#include <libpff.h>

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// C linkage keeps the plain names that a lookup by name needs, and default visibility exports them
// even when the library is built with hidden symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Matters mainly for recipient tables, whose numbers are read per record set, and for finding
// folders by name.
enum class Kind { Folder, Message, Attachment, Recipients };

// One struct serves folders, messages, attachments and recipient tables; fields that do not apply
// stay empty. Pointers between nodes own nothing, because gNodes keeps them all alive. The flags
// starting with "fault" cause a real memory fault in the matching call, while those starting with
// "fail" make it answer an error.
struct Node {
  Kind kind = Kind::Folder;
  uint8_t type = 14;  // libpff item type
  uint32_t identifier = 0;
  uint32_t parentIdentifier = 0;
  bool outOfTree = false;  // found only among the recovered or orphan items
  std::string name;
  std::vector<Node*> folders;
  std::vector<Node*> messages;
  std::vector<Node*> attachments;
  // Properties are keyed by MAPI entry type and split by value type. A key that is missing makes
  // the getter answer 0, which is how a test leaves a property out.
  std::map<uint32_t, std::string> strings;
  std::map<uint32_t, uint32_t> values;
  std::map<uint32_t, uint64_t> times;
  std::string html, plain, rtf;
  bool faultOnHtml = false;
  bool faultOnSubFolder = false;  // getting this folder's sub-folders faults
  bool faultOnCount = false;      // counting this folder's sub-messages faults
  bool zeroFillOnPlain = false;
  bool failOpen = false;  // getting this item as a sub-message fails
  bool failType = false;  // its item type answers -1
  bool failCount = false;  // its sub-message count answers -1
  bool failSubFolderCount = false;  // its sub-folder count answers -1
  bool failPlain = false;  // its plain-text body answers -1
  bool failDataSize = false;  // (attachment) its data size answers -1
  // attachments
  int attachType = 'f';
  // Kept apart from the data so that a huge attachment can be announced without holding its bytes.
  uint64_t declaredSize = 0;
  std::string data;
  size_t faultAfterBytes = SIZE_MAX;  // a read past this offset faults
  // The message inside an attachment; the scenarios pair it with attachType 'i'.
  Node* embedded = nullptr;
  // recipients: one map per record set
  std::vector<std::map<uint32_t, std::string>> sets;
  // Runs parallel to the record sets: the same index in both belongs to one recipient, so add to
  // them together.
  std::vector<uint32_t> setTypes;
  std::vector<std::string> setKeys;
  Node* recipients = nullptr;
};

// What a libpff_item_t pointer really points at. Each get call makes a new handle, and the read
// position sits in the handle, so an attachment fetched again is read from its start.
struct Handle {
  Node* node = nullptr;
  uint64_t offset = 0;  // attachment read position
};

// Owns all the nodes. They are held by pointer, so a Node* stays valid when the vector grows.
std::vector<std::unique_ptr<Node>> gNodes;
// Null until a scenario is loaded; opening a file then fails.
Node* gRoot = nullptr;
std::vector<Node*> gOrphans;
// Filled through fake_pff_add_out_of_tree and visible only through a file object whose scan
// succeeded.
std::vector<Node*> gRecovered;
// The recovery scan: its answer, libpff's error text, a fault inside it, how long it runs and
// whether an abort ends it early; the progress it reports; the aborts it was sent.
int gRecoverResult = 1;
std::string gRecoverError;
bool gRecoverFault = false;
int gRecoverMs = 0;
bool gAbortStops = false;
// This value, the total and the abort count are atomic so that another thread can ask for progress
// or send an abort while the scan is waiting.
std::atomic<uint64_t> gProgressDone{0};
std::atomic<uint64_t> gProgressTotal{0};
std::atomic<int> gAbortCalls{0};
int gRecoverCalls = 0;
bool gRootFails = false;

// An error object with its text, the only kind this fake hands out.
struct FakeError {
  std::string text;
};

// Leaves the caller's pointer alone when there is no place for an error or no text, which lets a
// test have a call fail without a message. The object belongs to the caller until
// libpff_error_free.
void SetError(libpff_error_t** error, const std::string& text) {
  if (error == nullptr || text.empty()) return;
  *error = reinterpret_cast<libpff_error_t*>(new FakeError{text});
}
uint32_t gZeroFilled = 0;
// A scenario load does not reset this count, nor the counts of files and opens, so handles leaked
// under an earlier scenario remain visible.
int gLiveHandles = 0;
int gLiveFiles = 0;
int gOpens = 0;
int gCodepage = 0;
// Attachment data bytes handed out since the last scenario load.
std::atomic<uint64_t> gAttachmentBytesRead{0};
void* gTrap = nullptr;

// The node is stored before its identifier is computed, so the first one gets 0x100 + 1 * 0x20 =
// 0x120 and the next 0x140. Adding a node in the middle of a scenario shifts the identifiers of
// the nodes after it.
Node* NewNode(Kind kind, uint8_t type) {
  gNodes.push_back(std::make_unique<Node>());
  Node* node = gNodes.back().get();
  node->kind = kind;
  node->type = type;
  node->identifier = static_cast<uint32_t>(0x100 + gNodes.size() * 0x20);
  return node;
}

// Without a parent the folder has parent identifier 0 and is linked nowhere. That serves for the
// root as well, so the folder is not marked as out of the tree; a caller that wants that sets the
// mark.
Node* Folder(Node* parent, const std::string& name) {
  Node* folder = NewNode(Kind::Folder, 14);
  folder->name = name;
  if (parent != nullptr) {
    parent->folders.push_back(folder);
    folder->parentIdentifier = parent->identifier;
  }
  return folder;
}

// Without a folder the message is marked as out of the tree, which is how orphans and embedded
// messages are made. Each message starts with a date and a size, so a scenario that wants a bare
// row must clear them.
Node* Message(Node* folder, const std::string& subject, uint8_t type = 11) {
  Node* message = NewNode(Kind::Message, type);
  // An empty subject is stored as no property at all, so its getter answers 0 instead of giving an
  // empty text.
  if (!subject.empty()) message->strings[0x0037] = subject;
  message->times[0x0E06] = 132000000000000000ull;
  message->values[0x0E08] = 1000;
  if (folder != nullptr) {
    folder->messages.push_back(message);
    message->parentIdentifier = folder->identifier;
  } else {
    message->outOfTree = true;
  }
  return message;
}

// Empty data gives a declared size of 0, which the size call reports as absent. Scenarios
// overwrite declaredSize afterwards to announce more than there is.
Node* Attachment(Node* message, const std::string& name, const std::string& data) {
  Node* attachment = NewNode(Kind::Attachment, 7);
  if (!name.empty()) attachment->strings[0x3707] = name;
  attachment->data = data;
  attachment->declaredSize = data.size();
  message->attachments.push_back(attachment);
  return attachment;
}

// The first recipient creates the table node, and later ones add record sets to it. Empty
// arguments leave their property out of the set.
void Recipient(Node* message, const std::string& name, const std::string& addressType,
               const std::string& address, uint32_t type) {
  if (message->recipients == nullptr) message->recipients = NewNode(Kind::Recipients, 0);
  std::map<uint32_t, std::string> set;
  if (!name.empty()) set[0x3001] = name;
  if (!addressType.empty()) set[0x3002] = addressType;
  if (!address.empty()) set[0x3003] = address;
  message->recipients->sets.push_back(set);
  message->recipients->setTypes.push_back(type);
  message->recipients->setKeys.push_back(std::string());
}

// Writes to a page mapped without any access, which raises a real segmentation fault in the
// calling thread. The page is mapped once and kept; volatile stops the compiler from dropping a
// store that nothing reads.
void Trap() {
  if (gTrap == nullptr) {
    gTrap = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  *static_cast<volatile char*>(gTrap) = 1;
}

// Counts the handle as live until libpff_item_free. Several handles may point at the same node.
libpff_item_t* MakeHandle(Node* node) {
  ++gLiveHandles;
  Handle* handle = new Handle;
  handle->node = node;
  return reinterpret_cast<libpff_item_t*>(handle);
}

Node* NodeOf(libpff_item_t* item) {
  return item == nullptr ? nullptr : reinterpret_cast<Handle*>(item)->node;
}

// Destroys the nodes and with them what open handles point at, so load a scenario only when no
// archive is being read. The lists of raw pointers are cleared here too, and the recovery returns
// to an immediate success with nothing found.
void Reset() {
  gAttachmentBytesRead = 0;
  gNodes.clear();
  gRoot = nullptr;
  gOrphans.clear();
  gRecovered.clear();
  gZeroFilled = 0;
  gCodepage = 0;
  gRecoverResult = 1;
  gRecoverError.clear();
  gRecoverFault = false;
  gRecoverMs = 0;
  gAbortStops = false;
  gProgressDone = 0;
  gProgressTotal = 0;
  gAbortCalls = 0;
  gRecoverCalls = 0;
  gRootFails = false;
}

// Takes the first match in creation order. A test may give a recovered item the identifier of a
// tree item; with inTreeOnly the search passes over such a copy.
Node* FindNode(uint32_t identifier, bool inTreeOnly) {
  for (auto& node : gNodes) {
    if (node->identifier == identifier && !(inTreeOnly && node->outOfTree)) return node.get();
  }
  return nullptr;
}

// The scenarios the tests choose from.
void BuildBasic() {
  gRoot = Folder(nullptr, "");
  Node* top = Folder(gRoot, "Top of Personal Folders");
  Node* inbox = Folder(top, "Inbox");
  Node* m1 = Message(inbox, std::string("\x01\x05Re: hello"));
  m1->strings[0x0C1A] = "Ann Sender";
  m1->strings[0x0C1F] = "ann@example.com";
  m1->strings[0x0E04] = "Bob";
  // The byte 0xE9 is "é" in windows-1252 but not valid UTF-8 on its own, so the text comes out
  // right only when the code page stored in 0x3FDE is used.
  m1->html = std::string("<p>caf\xE9</p>");
  m1->values[0x3FDE] = 1252;
  m1->plain = "cafe";
  // The same recipient twice gives two equal record sets, followed by a third of type 2 that has
  // neither name nor address.
  Recipient(m1, "Bob", "SMTP", "bob@example.com", 1);
  Recipient(m1, "Bob", "SMTP", "bob@example.com", 1);
  Recipient(m1, "", "SMTP", "", 2);  // an address type alone
  Node* m2 = Message(inbox, "with attachments");
  m2->values[0x0E07] = 0x10;
  m2->plain = "see attached";
  Attachment(m2, "a.txt", "hello");
  Attachment(m2, "empty.bin", "");  // a name without data
  Node* inl = Attachment(m2, "logo.png", std::string("\x89PNG", 4));
  inl->strings[0x3712] = "logo@x";
  inl->strings[0x370E] = "image/png";
  // Type 3 in place of 11 makes this a non-mail item among mails; it still counts as one of the
  // Inbox's sub-messages.
  Message(inbox, "a contact", 3);
  Node* m4 = Message(inbox, "");  // a row without any field
  m4->values.clear();
  m4->times.clear();
  Node* unnamed = Folder(top, "");
  // A fixed identifier, because this folder cannot be looked up by name: an empty name finds the
  // root first.
  unnamed->identifier = 0x1234;
  Folder(top, "Sent Items");
}

// One inline picture of 4 bytes that the HTML body cites, beside 3,000 bytes of ordinary
// attachments, one of them with a content id but under a plain-text body.
void BuildInlineAndPlain() {
  gRoot = Folder(nullptr, "root");
  Node* inbox = Folder(gRoot, "Inbox");
  Node* html = Message(inbox, "html with a picture");
  html->html = "<p><img src=\"cid:logo@x\"></p>";
  Node* logo = Attachment(html, "logo.png", std::string("\x89PNG", 4));
  // The same text as after "cid:" in the HTML, which ties this picture to the body.
  logo->strings[0x3712] = "logo@x";
  logo->strings[0x370E] = "image/png";
  Attachment(html, "report.pdf", std::string(1000, 'P'));
  Node* plain = Message(inbox, "plain with files");
  plain->plain = "see attached";
  Attachment(plain, "data.bin", std::string(1000, 'D'));
  Attachment(plain, "cited.png", std::string(1000, 'C'))->strings[0x3712] = "cited@x";
}

// The faulty message lies between two good ones, so a test can tell whether reading goes on behind
// it.
void BuildFaultBody() {
  gRoot = Folder(nullptr, "root");
  Node* inbox = Folder(gRoot, "Inbox");
  Node* m1 = Message(inbox, "first");
  m1->plain = "one";
  Node* bad = Message(inbox, "faulty");
  bad->faultOnHtml = true;
  Node* m3 = Message(inbox, "third");
  m3->plain = "three";
}

void BuildFaultAttachment() {
  gRoot = Folder(nullptr, "root");
  Node* inbox = Folder(gRoot, "Inbox");
  Node* m1 = Message(inbox, "short read");
  m1->plain = "x";
  Node* a = Attachment(m1, "big.bin", std::string(100, 'A'));
  // The first read gives at most 10 of the 100 bytes, and the next one, starting at offset 10,
  // faults. A reader thus holds part of the attachment when the fault comes.
  a->faultAfterBytes = 10;
  Node* m2 = Message(inbox, "after");
  m2->plain = "y";
  Attachment(m2, "ok.txt", "fine");
}

void BuildFaultTree() {
  gRoot = Folder(nullptr, "root");
  Folder(gRoot, "A");
  Node* b = Folder(gRoot, "B");
  Folder(b, "B1");
  // B still answers that it has one sub-folder; the fault comes when that folder is fetched. C
  // follows to show whether the walk continues.
  b->faultOnSubFolder = true;
  Folder(gRoot, "C");
}

void BuildFaultCount() {
  gRoot = Folder(nullptr, "root");
  Node* bad = Folder(gRoot, "Bad");
  // Faults already when the messages are counted, before any of them can be fetched; the folder
  // "Good" stays readable.
  bad->faultOnCount = true;
  Message(bad, "unreachable")->plain = "x";
  Message(Folder(gRoot, "Good"), "reachable")->plain = "y";
}

void BuildBigAttachment() {
  gRoot = Folder(nullptr, "root");
  Node* inbox = Folder(gRoot, "Inbox");
  Node* m = Message(inbox, "huge");
  m->plain = "x";
  Node* a = Attachment(m, "huge.iso", "");
  // Announces 3 GiB, or 3,221,225,472 bytes, while the data is empty, so nothing of that size is
  // allocated. The ull suffix is needed because the shifted value does not fit an int.
  a->declaredSize = 3ull << 30;
}

void BuildZeroFilled() {
  gRoot = Folder(nullptr, "root");
  Node* inbox = Folder(gRoot, "Inbox");
  Node* m = Message(inbox, "damaged");
  m->plain = "x";
  // Each request for this body's size raises the count of zero-filled blocks by one, so a reader
  // that compares the count before and after can pin the damage on this message.
  m->zeroFillOnPlain = true;
  Attachment(m, "a.txt", "abc");
  Node* fine = Message(inbox, "fine");
  fine->plain = "y";
}

// Builds the messages of depth 0 to 5, six in all, each but the last carrying the next as an
// attachment of type 'i'. The attachment comes straight from NewNode because it has neither a name
// nor data.
Node* EmbeddedChain(int depth) {
  Node* message = Message(nullptr, "level " + std::to_string(depth));
  message->plain = "body " + std::to_string(depth);
  if (depth < 5) {
    Node* a = NewNode(Kind::Attachment, 7);
    a->attachType = 'i';
    a->embedded = EmbeddedChain(depth + 1);
    message->attachments.push_back(a);
  }
  return message;
}

void BuildNested() {
  gRoot = Folder(nullptr, "root");
  Node* inbox = Folder(gRoot, "Inbox");
  Node* top = EmbeddedChain(0);
  top->strings[0x0037] = "outer";
  // Linked by hand, since the chain was built without a folder. The message is reached through the
  // Inbox's list, while the lookup by identifier passes over it.
  inbox->messages.push_back(top);
  Node* noSubject = Message(inbox, "carrier");
  noSubject->plain = "x";
  Node* a = NewNode(Kind::Attachment, 7);
  a->attachType = 'i';
  // Neither the attachment nor the message inside it has a name or subject to show.
  a->embedded = Message(nullptr, "");
  a->embedded->plain = "inner";
  noSubject->attachments.push_back(a);
}

// Reads that answer -1 beside values that are absent, non-mail items and a huge attachment.
void BuildLossy() {
  gRoot = Folder(nullptr, "root");
  Node* inbox = Folder(gRoot, "Inbox");
  Message(inbox, "fine")->plain = "ok";
  // The item can be fetched, but asking for its type answers -1.
  Message(inbox, "no type")->failType = true;
  Message(inbox, "a contact", 13);
  Message(inbox, "a meeting", 15);
  Node* noBody = Message(inbox, "body fails");
  noBody->failPlain = true;
  Node* withBad = Message(inbox, "attachment fails");
  withBad->plain = "x";
  Attachment(withBad, "bad.bin", "data")->failDataSize = true;
  // An embedded message whose attachment kind cannot be read: it has no data to fall back on.
  Node* kindless = Message(inbox, "attachment kind fails");
  kindless->plain = "x";
  Node* inner = NewNode(Kind::Attachment, 7);
  inner->attachType = 'i';
  inner->embedded = Message(nullptr, "inner");
  // On an attachment this flag makes both the item type and the attachment type answer -1.
  inner->failType = true;
  kindless->attachments.push_back(inner);
  Node* huge = Message(inbox, "huge");
  huge->plain = "x";
  Attachment(huge, "huge.iso", "")->declaredSize = 3ull << 30;
  Node* broken = Folder(inbox, "Broken");
  // Only the message count fails here; the sub-folders are still listed, so "Below" and its
  // message can be reached.
  broken->failCount = true;
  Folder(broken, "Below")->messages.push_back(Message(nullptr, "below"));
  Node* lost = Folder(gRoot, "Lost");
  // The reverse of "Broken": the sub-folder count fails while the folder's own message stays
  // readable.
  lost->failSubFolderCount = true;
  Message(lost, "in lost")->plain = "y";
}

void BuildUnopenable() {
  gRoot = Folder(nullptr, "root");
  Node* inbox = Folder(gRoot, "Inbox");
  Message(inbox, "one")->plain = "1";
  // The folder still counts three messages, but fetching index 1 answers -1, which tells an item
  // that cannot be opened from a short folder.
  Message(inbox, "broken")->failOpen = true;
  Message(inbox, "three")->plain = "3";
}

void BuildOrphans() {
  BuildBasic();
  // Orphans are made without a folder, so their parent identifier is 0.
  gOrphans.push_back(Message(nullptr, "orphan one"));
  gOrphans.push_back(Message(nullptr, "orphan two"));
}

void BuildBodies() {
  gRoot = Folder(nullptr, "root");
  Node* inbox = Folder(gRoot, "Inbox");
  Node* rtfHtml = Message(inbox, "rtf html");
  // A plain body that exists but holds only white space, beside a real RTF body.
  rtfHtml->plain = "  \r\n";
  rtfHtml->rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0 Arial;}}"
      "{\\*\\htmltag64 <html>}{\\*\\htmltag64 <body>}\\htmlrtf {\\htmlrtf0 caf\\'e9 \\u8364?"
      "{\\*\\htmltag64 <br>}\\htmlrtf \\par \\htmlrtf0 }{\\*\\htmltag64 </body></html>}}";
  Node* rtfText = Message(inbox, "rtf text");
  // No \fromhtml here, so this is ordinary RTF whose text is two paragraphs.
  rtfText->rtf = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\f0 Hello\\par World}";
  Node* utf16 = Message(inbox, "utf16 html");
  const char16_t text[] = u"<b>\u00fcber</b>";
  // Takes the bytes of the UTF-16 text without its two-byte terminator: 11 characters and the NUL
  // make 24 bytes, of which 22 are kept. There is no byte order mark.
  utf16->html.assign(reinterpret_cast<const char*>(text), sizeof(text) - 2);
  Node* noBody = Message(inbox, "no body");
  // This message and the next both lack a body and differ in their size property, 5000 against
  // 4000.
  noBody->values[0x0E08] = 5000;
  Node* smallNoBody = Message(inbox, "small no body");
  smallNoBody->values[0x0E08] = 4000;
  Node* badCp = Message(inbox, "bad code page");
  badCp->html = std::string("<p>\x81\xE9</p>");  // 0x81 is not a windows-1252 character
  badCp->values[0x3FDE] = 1252;
  // A second code page property that disagrees with the first, for a body that does not decode
  // cleanly in windows-1252.
  badCp->values[0x3FFD] = 28591;
}

// The buffer must hold the text and a final NUL: "cafe" needs 5 bytes. A shorter one answers -1
// and nothing is written.
int Copy(const std::string& value, uint8_t* out, size_t size) {
  if (out == nullptr || size < value.size() + 1) return -1;
  std::memcpy(out, value.data(), value.size());
  out[value.size()] = 0;
  return 1;
}

// The size/get pair of a text value, as libpff counts it (with its NUL); 0 when there is none.
int TextSize(const std::string& value, size_t* size) {
  if (value.empty()) return 0;
  *size = value.size() + 1;
  return 1;
}
// Answers 0 for an empty text just as TextSize does, so the two calls of a pair never disagree
// about whether a value exists.
int TextCopy(const std::string& value, uint8_t* out, size_t size) {
  return value.empty() ? 0 : Copy(value, out, size);
}

// The value of one record set's string entry: -1 for a bad item or set, 0 when absent.
int SetString(Node* node, int set, uint32_t entry, std::string& value) {
  if (node == nullptr || set < 0 || set >= static_cast<int>(node->sets.size())) return -1;
  auto it = node->sets[set].find(entry);
  if (it == node->sets[set].end()) return 0;
  value = it->second;
  return 1;
}

// The same answers for an item's own properties: -1 without an item, 0 when the property is
// absent, 1 when found.
int StringOf(Node* node, uint32_t entry, std::string& value) {
  if (node == nullptr) return -1;
  auto it = node->strings.find(entry);
  if (it == node->strings.end()) return 0;
  value = it->second;
  return 1;
}

}  // namespace

// --- control entries for the tests ---
FAKE_EXPORT int fake_pff_load_scenario(const char* name) {
  // The reset comes before the name is looked at, so an unknown name answers 0 and leaves no
  // archive at all; a later open then fails.
  Reset();
  const std::string scenario = name ? name : "";
  if (scenario == "basic") BuildBasic();
  else if (scenario == "fault_body") BuildFaultBody();
  else if (scenario == "fault_attachment") BuildFaultAttachment();
  else if (scenario == "fault_tree") BuildFaultTree();
  else if (scenario == "fault_count") BuildFaultCount();
  else if (scenario == "big_attachment") BuildBigAttachment();
  else if (scenario == "zero_filled") BuildZeroFilled();
  else if (scenario == "nested") BuildNested();
  else if (scenario == "orphans") BuildOrphans();
  else if (scenario == "bodies") BuildBodies();
  else if (scenario == "unopenable") BuildUnopenable();
  else if (scenario == "lossy") BuildLossy();
  else if (scenario == "inline_and_plain") BuildInlineAndPlain();
  else return 0;
  return 1;
}
// Removes the last sub-folder of the named folder: the ordinal chain of that folder breaks,
// while its identifier still reaches it.
FAKE_EXPORT int fake_pff_drop_last_subfolder(const char* parentName) {
  for (auto& node : gNodes) {
    if (node->kind == Kind::Folder && node->name == parentName && !node->folders.empty()) {
      // Removes only the link. The node stays in gNodes with its identifier, which is why the
      // lookup by identifier goes on working.
      node->folders.pop_back();
      return 1;
    }
  }
  return 0;
}
// Adds a recovered (kind 1) or orphan (kind 2) item: a folder (type 14) named `name`, or a
// message of `type` with `name` as its subject and `messageClass` (0x001A) when not empty.
FAKE_EXPORT int fake_pff_add_out_of_tree(int kind, int type, uint32_t identifier,
                                         uint32_t parentIdentifier, const char* name,
                                         const char* messageClass) {
  Node* node = nullptr;
  if (type == 14) {
    node = Folder(nullptr, name ? name : "");
  } else {
    node = Message(nullptr, name ? name : "", static_cast<uint8_t>(type));
    // A null or empty class leaves the property out, so the reader sees a message without a class.
    if (messageClass != nullptr && *messageClass != 0) node->strings[0x001A] = messageClass;
  }
  // Needed for folders, which Folder does not mark itself. The mark keeps the item out of lookups
  // by identifier and by name, even when it shares its identifier with a tree item.
  node->outOfTree = true;
  node->identifier = identifier;
  node->parentIdentifier = parentIdentifier;
  (kind == 1 ? gRecovered : gOrphans).push_back(node);
  return 1;
}
// Sets (or, with a null value, removes) a string property of the item with that identifier.
FAKE_EXPORT int fake_pff_set_string(uint32_t identifier, uint32_t entry, const char* value) {
  for (auto& node : gNodes) {
    // The first node with the identifier is changed, in creation order. If a recovered item copies
    // a tree item's identifier, the tree item is the one that changes.
    if (node->identifier != identifier) continue;
    if (value == nullptr) {
      node->strings.erase(entry);
    } else {
      node->strings[entry] = value;
    }
    return 1;
  }
  return 0;
}
// Leaves the item with no size, date or message flags.
FAKE_EXPORT int fake_pff_clear_values(uint32_t identifier) {
  // Searches the recovered and orphan items too, since tests use this to strip an item they have
  // just added.
  Node* node = FindNode(identifier, false);
  if (node == nullptr) return 0;
  node->values.clear();
  node->times.clear();
  return 1;
}
FAKE_EXPORT int fake_pff_set_fault_on_html(uint32_t identifier) {
  Node* node = FindNode(identifier, false);
  if (node == nullptr) return 0;
  // The fault strikes when the size of the HTML body is requested, and again at each later
  // request.
  node->faultOnHtml = true;
  return 1;
}
// The identifier of the first folder or message with that name or subject, 0 when none.
FAKE_EXPORT uint32_t fake_pff_identifier_of(const char* name) {
  for (auto& node : gNodes) {
    // Skips recovered and orphan items, so a test can give one the same subject as a tree item and
    // still get the tree item's identifier.
    if (node->outOfTree) continue;
    auto subject = node->strings.find(0x0037);
    if (node->name == name || (subject != node->strings.end() && subject->second == name)) {
      return node->identifier;
    }
  }
  return 0;
}
// May be called between two scans: each scan reads the settings afresh, which lets the first
// succeed and the next fail.
FAKE_EXPORT void fake_pff_set_recovery(int result, const char* errorText, int fault, int ms,
                                       int abortStops) {
  gRecoverResult = result;
  gRecoverError = errorText ? errorText : "";
  gRecoverFault = fault != 0;
  gRecoverMs = ms;
  gAbortStops = abortStops != 0;
}
// Fixed numbers that the fake never moves by itself, so repeated progress requests report the same
// pair.
FAKE_EXPORT void fake_pff_set_scan_progress(uint64_t done, uint64_t total) {
  gProgressDone = done;
  gProgressTotal = total;
}
FAKE_EXPORT int fake_pff_abort_calls() { return gAbortCalls; }
FAKE_EXPORT int fake_pff_recover_calls() { return gRecoverCalls; }
FAKE_EXPORT void fake_pff_set_root_fails(int fails) { gRootFails = fails != 0; }
// Back at its earlier value once all handles taken since have been freed; no reset hides a leak.
FAKE_EXPORT int fake_pff_live_handles() { return gLiveHandles; }
FAKE_EXPORT int fake_pff_live_files() { return gLiveFiles; }
FAKE_EXPORT int fake_pff_opens() { return gOpens; }
FAKE_EXPORT int fake_pff_codepage() { return gCodepage; }
FAKE_EXPORT uint64_t fake_pff_attachment_bytes_read() { return gAttachmentBytesRead; }
FAKE_EXPORT const char* fake_pff_variant() {
#if defined(FAKE_MISSING_REQUIRED)
  // Tested first because the build that drops a required entry also leaves out the optional ones,
  // and would otherwise call itself "required".
  return "missing";
#elif defined(FAKE_REQUIRED_ONLY)
  return "required";
#else
  return "full";
#endif
}

// --- the 22 required entries ---
FAKE_EXPORT int libpff_file_initialize(libpff_file_t** file, libpff_error_t**) {
  // The file object is an int that starts at 0, meaning no successful scan. A file opened again
  // gets a new object and so has lost its recovered items.
  ++gLiveFiles;
  *file = reinterpret_cast<libpff_file_t*>(new int(0));
  return 1;
}
FAKE_EXPORT int libpff_file_free(libpff_file_t** file, libpff_error_t**) {
  // A second free finds the pointer already null and answers -1, so the live count goes down once
  // per file.
  if (file == nullptr || *file == nullptr) return -1;
  --gLiveFiles;
  delete reinterpret_cast<int*>(*file);
  *file = nullptr;
  return 1;
}
FAKE_EXPORT int libpff_file_open(libpff_file_t* file, const char* filename, int access,
                                 libpff_error_t**) {
  (void)file;
  (void)access;
  // Only the name and the loaded scenario decide; the file is never read. A name containing
  // "unopenable" fails before the open is counted.
  if (filename == nullptr || std::strstr(filename, "unopenable") != nullptr) return -1;
  ++gOpens;
  return gRoot != nullptr ? 1 : -1;
}
FAKE_EXPORT int libpff_file_close(libpff_file_t* file, libpff_error_t**) {
  (void)file;
  return 0;
}
FAKE_EXPORT int libpff_file_get_root_folder(libpff_file_t* file, libpff_item_t** root,
                                            libpff_error_t**) {
  (void)file;
  // No scenario means no root and answers 0; a root that was told to fail answers -1.
  if (gRoot == nullptr) return 0;
  if (gRootFails) return -1;
  *root = MakeHandle(gRoot);
  return 1;
}
FAKE_EXPORT int libpff_item_free(libpff_item_t** item, libpff_error_t**) {
  if (item == nullptr || *item == nullptr) return -1;
  // Frees the handle and not the node, which other handles and the tree still use.
  --gLiveHandles;
  delete reinterpret_cast<Handle*>(*item);
  *item = nullptr;
  return 1;
}
FAKE_EXPORT int libpff_item_get_type(libpff_item_t* item, uint8_t* type, libpff_error_t**) {
  Node* node = NodeOf(item);
  if (node == nullptr || node->failType) return -1;
  *type = node->type;
  return 1;
}
FAKE_EXPORT int libpff_folder_get_utf8_name_size(libpff_item_t* item, size_t* size,
                                                 libpff_error_t**) {
  Node* node = NodeOf(item);
  if (node == nullptr) return -1;
  // The size includes the NUL, so "Inbox" gives 6; a folder without a name answers 0.
  return TextSize(node->name, size);
}
FAKE_EXPORT int libpff_folder_get_utf8_name(libpff_item_t* item, uint8_t* name, size_t size,
                                            libpff_error_t**) {
  Node* node = NodeOf(item);
  return node == nullptr ? 0 : TextCopy(node->name, name, size);
}
FAKE_EXPORT int libpff_folder_get_number_of_sub_folders(libpff_item_t* item, int* count,
                                                        libpff_error_t**) {
  Node* node = NodeOf(item);
  if (node == nullptr || node->failSubFolderCount) return -1;
  *count = static_cast<int>(node->folders.size());
  return 1;
}
FAKE_EXPORT int libpff_folder_get_sub_folder(libpff_item_t* item, int index, libpff_item_t** out,
                                             libpff_error_t**) {
  Node* node = NodeOf(item);
  if (node == nullptr || index < 0 || index >= static_cast<int>(node->folders.size())) return -1;
  // The index has been checked by now and no handle exists yet, so a fault here leaves the count
  // of live handles as it was.
  if (node->faultOnSubFolder) Trap();
  *out = MakeHandle(node->folders[index]);
  return 1;
}
FAKE_EXPORT int libpff_folder_get_number_of_sub_messages(libpff_item_t* item, int* count,
                                                         libpff_error_t**) {
  Node* node = NodeOf(item);
  if (node == nullptr) return -1;
  // The fault is checked before the plain failure, so a folder with both flags set would fault.
  if (node->faultOnCount) Trap();
  if (node->failCount) return -1;
  *count = static_cast<int>(node->messages.size());
  return 1;
}
FAKE_EXPORT int libpff_folder_get_sub_message(libpff_item_t* item, int index, libpff_item_t** out,
                                              libpff_error_t**) {
  Node* node = NodeOf(item);
  if (node == nullptr || index < 0 || index >= static_cast<int>(node->messages.size())) return -1;
  // Fails for this one index; the folder's count still includes the message.
  if (node->messages[index]->failOpen) return -1;
  *out = MakeHandle(node->messages[index]);
  return 1;
}
FAKE_EXPORT int libpff_message_get_entry_value_utf8_string_size(libpff_item_t* item, uint32_t entry,
                                                                size_t* size, libpff_error_t**) {
  std::string value;
  const int result = StringOf(NodeOf(item), entry, value);
  // The size is written only when the property exists, so the caller has to look at the result
  // first.
  if (result == 1) *size = value.size() + 1;
  return result;
}
FAKE_EXPORT int libpff_message_get_entry_value_utf8_string(libpff_item_t* item, uint32_t entry,
                                                           uint8_t* out, size_t size,
                                                           libpff_error_t**) {
  std::string value;
  const int result = StringOf(NodeOf(item), entry, value);
  return result == 1 ? Copy(value, out, size) : result;
}
FAKE_EXPORT int libpff_message_get_html_body_size(libpff_item_t* item, size_t* size,
                                                  libpff_error_t**) {
  Node* node = NodeOf(item);
  if (node == nullptr) return -1;
  // Strikes at the size request, before a reader can have allocated a buffer for the body.
  if (node->faultOnHtml) Trap();
  return TextSize(node->html, size);
}
FAKE_EXPORT int libpff_message_get_html_body(libpff_item_t* item, uint8_t* out, size_t size,
                                             libpff_error_t**) {
  Node* node = NodeOf(item);
  return node == nullptr ? 0 : TextCopy(node->html, out, size);
}
FAKE_EXPORT int libpff_message_get_plain_text_body_size(libpff_item_t* item, size_t* size,
                                                        libpff_error_t**) {
  Node* node = NodeOf(item);
  if (node == nullptr) return -1;
  // Counted even when the request then fails, and once more for each repeated request.
  if (node->zeroFillOnPlain) ++gZeroFilled;
  if (node->failPlain) return -1;
  return TextSize(node->plain, size);
}
FAKE_EXPORT int libpff_message_get_plain_text_body(libpff_item_t* item, uint8_t* out, size_t size,
                                                   libpff_error_t**) {
  Node* node = NodeOf(item);
  return node == nullptr ? 0 : TextCopy(node->plain, out, size);
}
#if !defined(FAKE_MISSING_REQUIRED)
FAKE_EXPORT int libpff_item_get_entry_value_32bit(libpff_item_t* item, int set, uint32_t entry,
                                                  uint32_t* value, uint8_t flags,
                                                  libpff_error_t**) {
  (void)flags;
  Node* node = NodeOf(item);
  if (node == nullptr) return -1;
  // Recipient tables know one number only, the recipient type 0x0C15, stored for each record set.
  // For other items the set number is ignored and the value comes from the item's own map.
  if (node->kind == Kind::Recipients) {
    if (set < 0 || set >= static_cast<int>(node->sets.size()) || entry != 0x0C15) return 0;
    *value = node->setTypes[set];
    return 1;
  }
  auto it = node->values.find(entry);
  if (it == node->values.end()) return 0;
  *value = it->second;
  return 1;
}
#endif
FAKE_EXPORT void libpff_error_free(libpff_error_t** error) {
  if (error == nullptr) return;
  // The text was allocated as a FakeError and must be deleted as one, so that its string is
  // released. Deleting a null pointer does nothing, so an unset error is accepted.
  delete reinterpret_cast<FakeError*>(*error);
  *error = nullptr;
}
FAKE_EXPORT int libpff_get_access_flags_read() { return LIBPFF_ACCESS_FLAG_READ; }

#if !defined(FAKE_REQUIRED_ONLY)
// --- optional entries ---
FAKE_EXPORT int libpff_message_get_number_of_attachments(libpff_item_t* item, int* count,
                                                         libpff_error_t**) {
  Node* node = NodeOf(item);
  if (node == nullptr) return -1;
  *count = static_cast<int>(node->attachments.size());
  return 1;
}
FAKE_EXPORT int libpff_message_get_attachment(libpff_item_t* item, int index, libpff_item_t** out,
                                              libpff_error_t**) {
  Node* node = NodeOf(item);
  if (node == nullptr || index < 0 || index >= static_cast<int>(node->attachments.size())) return -1;
  *out = MakeHandle(node->attachments[index]);
  return 1;
}
FAKE_EXPORT int libpff_attachment_get_data_size(libpff_item_t* item, size64_t* size,
                                                libpff_error_t**) {
  Node* node = NodeOf(item);
  if (node == nullptr || node->failDataSize) return -1;
  // An attachment without data answers 0, absent, where one could expect a size of 0.
  if (node->declaredSize == 0) return 0;
  *size = node->declaredSize;
  return 1;
}
FAKE_EXPORT ssize_t libpff_attachment_data_read_buffer(libpff_item_t* item, uint8_t* buffer,
                                                       size_t size, libpff_error_t**) {
  Handle* handle = reinterpret_cast<Handle*>(item);
  if (handle == nullptr) return -1;
  Node* node = handle->node;
  // Reading at or past the limit faults and does not return, so below this line the offset is
  // smaller than the limit.
  if (handle->offset >= node->faultAfterBytes) Trap();
  // The comparison comes before the subtraction because both numbers are unsigned and would wrap
  // once the offset passes the end. At the end of the data the read gives 0.
  size_t available = node->data.size() > handle->offset ? node->data.size() - handle->offset : 0;
  size_t take = size < available ? size : available;
  // Shortens the read to the limit, so the bytes before it are delivered and the next call faults.
  // With a limit of 10 and 100 bytes of data, a large first read returns 10.
  if (node->faultAfterBytes != SIZE_MAX && take > node->faultAfterBytes - handle->offset) {
    take = node->faultAfterBytes - handle->offset;
  }
  std::memcpy(buffer, node->data.data() + handle->offset, take);
  handle->offset += take;
  gAttachmentBytesRead += take;
  return static_cast<ssize_t>(take);
}
FAKE_EXPORT int libpff_item_get_entry_value_filetime(libpff_item_t* item, int set, uint32_t entry,
                                                     uint64_t* value, uint8_t flags,
                                                     libpff_error_t**) {
  (void)set;
  (void)flags;
  Node* node = NodeOf(item);
  if (node == nullptr) return -1;
  auto it = node->times.find(entry);
  if (it == node->times.end()) return 0;
  *value = it->second;
  return 1;
}
// Unlike recovered items, orphans are there without a scan, even when the scan failed.
FAKE_EXPORT int libpff_file_get_number_of_orphan_items(libpff_file_t* file, int* count,
                                                       libpff_error_t**) {
  (void)file;
  *count = static_cast<int>(gOrphans.size());
  return 1;
}
FAKE_EXPORT int libpff_file_get_orphan_item_by_index(libpff_file_t* file, int index,
                                                     libpff_item_t** out, libpff_error_t**) {
  (void)file;
  if (index < 0 || index >= static_cast<int>(gOrphans.size())) return -1;
  *out = MakeHandle(gOrphans[index]);
  return 1;
}
FAKE_EXPORT int libpff_item_get_identifier(libpff_item_t* item, uint32_t* id, libpff_error_t**) {
  Node* node = NodeOf(item);
  if (node == nullptr) return -1;
  *id = node->identifier;
  return 1;
}
FAKE_EXPORT int libpff_file_get_item_by_identifier(libpff_file_t* file, uint32_t id,
                                                  libpff_item_t** out, libpff_error_t**) {
  (void)file;
  // Searches the tree alone: recovered and orphan items are reached through their own lists, and
  // an identifier known only from them answers 0.
  Node* node = FindNode(id, true);
  if (node == nullptr) return 0;
  *out = MakeHandle(node);
  return 1;
}
FAKE_EXPORT int libpff_file_is_corrupted(libpff_file_t* file, libpff_error_t**) {
  (void)file;
  return 0;
}
FAKE_EXPORT int libpff_file_get_number_of_zero_filled_blocks(libpff_file_t* file, uint32_t* count,
                                                             libpff_error_t**) {
  (void)file;
  *count = gZeroFilled;
  return 1;
}
FAKE_EXPORT int libpff_message_get_recipients(libpff_item_t* item, libpff_item_t** out,
                                              libpff_error_t**) {
  Node* node = NodeOf(item);
  // A message without recipients has no table node and answers 0, not an error.
  if (node == nullptr || node->recipients == nullptr) return 0;
  *out = MakeHandle(node->recipients);
  return 1;
}
FAKE_EXPORT int libpff_item_get_number_of_record_sets(libpff_item_t* item, int* count,
                                                      libpff_error_t**) {
  Node* node = NodeOf(item);
  if (node == nullptr) return -1;
  *count = static_cast<int>(node->sets.size());
  return 1;
}
FAKE_EXPORT int libpff_item_get_entry_value_utf8_string_size(libpff_item_t* item, int set,
                                                             uint32_t entry, size_t* size,
                                                             uint8_t flags, libpff_error_t**) {
  (void)flags;
  std::string value;
  // A set number out of range answers -1, while a set that lacks the entry answers 0.
  const int result = SetString(NodeOf(item), set, entry, value);
  if (result == 1) *size = value.size() + 1;
  return result;
}
FAKE_EXPORT int libpff_item_get_entry_value_utf8_string(libpff_item_t* item, int set,
                                                        uint32_t entry, uint8_t* out, size_t size,
                                                        uint8_t flags, libpff_error_t**) {
  (void)flags;
  std::string value;
  const int result = SetString(NodeOf(item), set, entry, value);
  return result == 1 ? Copy(value, out, size) : result;
}
FAKE_EXPORT int libpff_attachment_get_type(libpff_item_t* item, int* type, libpff_error_t**) {
  Node* node = NodeOf(item);
  if (node == nullptr || node->failType) return -1;
  *type = node->attachType;
  return 1;
}
FAKE_EXPORT int libpff_attachment_get_item(libpff_item_t* item, libpff_item_t** out,
                                           libpff_error_t**) {
  Node* node = NodeOf(item);
  // Answers 0 when the attachment carries no message, whatever its type says.
  if (node == nullptr || node->embedded == nullptr) return 0;
  *out = MakeHandle(node->embedded);
  return 1;
}
FAKE_EXPORT int libpff_check_file_signature(const char* filename, libpff_error_t**) {
  if (filename == nullptr) return -1;
  // Goes by the name alone: one containing "notpst" is reported as having no PST signature.
  return std::strstr(filename, "notpst") != nullptr ? 0 : 1;
}
FAKE_EXPORT int libpff_message_get_rtf_body_size(libpff_item_t* item, size_t* size,
                                                 libpff_error_t**) {
  Node* node = NodeOf(item);
  if (node == nullptr) return -1;
  return TextSize(node->rtf, size);
}
FAKE_EXPORT int libpff_message_get_rtf_body(libpff_item_t* item, uint8_t* out, size_t size,
                                            libpff_error_t**) {
  Node* node = NodeOf(item);
  return node == nullptr ? 0 : TextCopy(node->rtf, out, size);
}
FAKE_EXPORT int libpff_item_get_parent_identifier(libpff_item_t* item, uint32_t* id,
                                                  libpff_error_t**) {
  Node* node = NodeOf(item);
  // The root and out-of-tree items without a given parent answer with the identifier 0.
  if (node == nullptr) return -1;
  *id = node->parentIdentifier;
  return 1;
}
// The file object is an int: 1 once a scan on it has succeeded, since recovered items live
// only on the file object that found them.
FAKE_EXPORT int libpff_file_recover_items(libpff_file_t* file, uint8_t flags,
                                          libpff_error_t** error) {
  (void)flags;
  // Counted before anything can go wrong, so a scan that faults or fails is included.
  ++gRecoverCalls;
  // Comes before the waiting time and the result, which therefore play no part in a faulting scan.
  if (gRecoverFault) Trap();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(gRecoverMs);
  // Waits in steps of 5 ms, so an abort is noticed quickly. Unless gAbortStops is set the scan
  // ignores aborts and runs its full time. With a duration of 0 the loop is never entered and an
  // abort has no effect.
  while (std::chrono::steady_clock::now() < end) {
    if (gAbortStops && gAbortCalls > 0) {
      SetError(error, "libpff_file_recover_items: aborted");
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A failed scan does not mark the file object, so a fresh one keeps answering that it has no
  // recovered items.
  if (gRecoverResult != 1) {
    SetError(error, gRecoverError);
    return gRecoverResult;
  }
  *reinterpret_cast<int*>(file) = 1;
  return 1;
}
FAKE_EXPORT int libpff_file_get_number_of_recovered_items(libpff_file_t* file, int* count,
                                                          libpff_error_t**) {
  *count = *reinterpret_cast<int*>(file) == 1 ? static_cast<int>(gRecovered.size()) : 0;
  return 1;
}
FAKE_EXPORT int libpff_file_get_recovered_item_by_index(libpff_file_t* file, int index,
                                                        libpff_item_t** out, libpff_error_t**) {
  // Before a successful scan the count answers 0 while a fetch is an error, so a saved index
  // cannot be used on a reopened file until it has been scanned again.
  if (*reinterpret_cast<int*>(file) != 1) return -1;
  if (index < 0 || index >= static_cast<int>(gRecovered.size())) return -1;
  *out = MakeHandle(gRecovered[index]);
  return 1;
}
FAKE_EXPORT int libpff_file_get_recovery_scan_progress(libpff_file_t* file, uint64_t* done,
                                                       uint64_t* total, libpff_error_t**) {
  (void)file;
  *done = gProgressDone;
  *total = gProgressTotal;
  return 1;
}
FAKE_EXPORT int libpff_file_signal_abort(libpff_file_t* file, libpff_error_t**) {
  (void)file;
  // Does nothing but count; the waiting scan looks at the number and decides for itself.
  ++gAbortCalls;
  return 1;
}
FAKE_EXPORT int libpff_error_sprint(libpff_error_t* error, char* buffer, size_t size) {
  // A size of 0 is refused first, since size - 1 below would wrap around.
  if (error == nullptr || buffer == nullptr || size == 0) return -1;
  const std::string& text = reinterpret_cast<FakeError*>(error)->text;
  // Cuts the text to leave room for the NUL and returns the length without it: "aborted" into 4
  // bytes gives "abo" and the answer 3.
  const size_t take = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), take);
  buffer[take] = 0;
  return static_cast<int>(take);
}
FAKE_EXPORT int libpff_file_set_ascii_codepage(libpff_file_t* file, int codepage,
                                               libpff_error_t**) {
  (void)file;
  // Stored only for fake_pff_codepage to report; the fake returns its texts the same way under
  // each code page.
  gCodepage = codepage;
  return 1;
}
#endif
