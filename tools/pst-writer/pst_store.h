// The messaging layer: message store, folders, messages, recipients and attachments.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/pst-writer/ltp.h"
#include "tools/pst-writer/ndb_file.h"

namespace pstwriter {

struct NewRecipient {
  std::string name;
  std::string email;
  int type = 1;  // 1 To, 2 Cc, 3 Bcc
};

struct NewMessage;

struct NewAttachment {
  std::string name;
  std::string mime;
  std::string cid;
  std::filesystem::path path;  // data read from this file, unless `data` is used
  bool hasData = false;
  std::string data;
  std::shared_ptr<NewMessage> embedded;  // an attached message instead of data
};

struct NewMessage {
  std::string messageClass = "IPM.Note";
  std::string subject;
  std::string bodyHtml;
  std::string bodyPlain;
  std::string rtfCompressed;
  std::string transportHeaders;
  std::string fromName;
  std::string fromEmail;
  std::vector<NewRecipient> recipients;
  std::uint64_t deliveryTime = 0;  // FILETIME
  std::uint64_t submitTime = 0;
  bool read = true;
  std::uint32_t extraFlags = 0;
  std::uint32_t codePage = 65001;
  std::vector<NewAttachment> attachments;
};

class PstStore {
 public:
  PstStore();
  ~PstStore();
  // Writes a new store with the usual special folders into `out`.
  void CreateEmpty(const std::filesystem::path& out, bool ost);
  // Copies `seed` to `out` and opens the copy for appending.
  void OpenSeed(const std::filesystem::path& seed, const std::filesystem::path& out);

  std::uint32_t IpmSubtree() const { return ipmSubtree_; }
  // The child of `parent` named `name`, created when there is none.
  std::uint32_t FindOrCreateFolder(std::uint32_t parent, const std::string& name);
  void AddMessage(std::uint32_t folder, const NewMessage& message);
  // Writes the changed folders, then the file's B-trees, maps and header.
  void Commit();

  NdbFile& File() { return file_; }

 private:
  struct FolderState;
  FolderState& Folder(std::uint32_t nid);
  void LoadChildren(FolderState& folder);
  std::uint32_t CreateFolder(std::uint32_t parent, const std::string& name,
                             const std::string& containerClass, std::uint32_t nid = 0,
                             const std::string& comment = std::string());
  void WriteTableNode(std::uint32_t nid, const Table& table, std::uint32_t parent = 0);
  void WritePcNode(std::uint32_t nid, const PropMap& props, std::uint32_t parent);
  void CreateStoreNodes();
  // The properties and subnodes of a message (also of an embedded one).
  void BuildMessage(const NewMessage& message, PropMap& props, SubnodeMap& subnodes, int depth);
  // A table in its own subnode `nid` of `subnodes`.
  void WriteTableSubnode(std::uint32_t nid, const Table& table, SubnodeMap& subnodes);
  // The attachment objects and their table; answers the size of their data.
  std::uint64_t WriteAttachments(const NewMessage& message, int depth, SubnodeMap& subnodes);
  // An attached message as a subnode of its attachment; answers the message's size.
  std::uint64_t EmbedMessage(const NewMessage& embedded, int depth, PropMap& attachmentProps, SubnodeMap& inner,
                             std::uint32_t& innerIndex);
  void StreamAttachment(const NewAttachment& a, PropMap& props, SubnodeMap& subnodes,
                        std::uint32_t& localIndex, std::uint64_t& size);

  NdbFile file_;
  std::string recordKey_;
  std::uint32_t ipmSubtree_ = 0;
  std::map<std::uint32_t, std::unique_ptr<FolderState>> folders_;
};

}  // namespace pstwriter
