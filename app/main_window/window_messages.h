// The main window's private message numbers. Results travel as queued calls; the numbers
// name them in logs and in the hooks that other windows parts install.
#pragma once

namespace app {

// Holds the number constants by which the main window's code refers to messages, controls and menu
// commands. The two groups are separate number spaces that overlap: 32819 to 32822 are message
// numbers here, while the menu captions use the same values as command numbers. A value therefore
// has a meaning only together with its group.
inline constexpr int WM_ADD_FILE = 1057;
inline constexpr int WM_HAND_OVER_PATH = 1058;
inline constexpr int WM_INIT_PREVIEW = 32819;
inline constexpr int WM_ARCHIVE_OPENED = 32820;
inline constexpr int WM_MESSAGE_BATCH = 32821;
inline constexpr int WM_MESSAGES_LOADED = 32822;
inline constexpr int WM_PREVIEW_RENDERED = 32823;
inline constexpr int WM_FOLDER_COUNTS = 32828;
inline constexpr int WM_CRASH_OFFER = 32834;
inline constexpr int WM_DOC_EXPORT_PROGRESS = 32847;
inline constexpr int WM_DOC_EXPORT_DONE = 32848;
inline constexpr int WM_MBOX_EXPORT_PROGRESS = 32849;
inline constexpr int WM_MBOX_EXPORT_DONE = 32850;
inline constexpr int WM_PREVIEW_LOADED = 33027;

// Control and command numbers of the main window.
namespace ids {
inline constexpr int kAbout = 16;
// The numbers from here to kRemoveAll serve as both the control number of a button and the command
// number of a menu item, so a change affects both lookups.
inline constexpr int kOpenFile = 1003;
inline constexpr int kAddFolder = 1004;
inline constexpr int kRemoveSelected = 1005;
inline constexpr int kRemoveAll = 1006;
inline constexpr int kPicture = 1014;
inline constexpr int kStatus = 1026;
inline constexpr int kFormat = 1033;
inline constexpr int kDestinationLabel = 1035;
inline constexpr int kDestination = 1036;
inline constexpr int kOptions = 1037;
inline constexpr int kBrowse = 1038;
inline constexpr int kStart = 1040;
inline constexpr int kOffer = 1041;
inline constexpr int kProgress = 1071;
inline constexpr int kStructured = 1119;
inline constexpr int kCount = 1120;
inline constexpr int kList = 1125;
// The view menu gets items for thumbnails, small icons and details; the large and list numbers
// have captions that apply if such an action exists.
inline constexpr int kViewThumbnails = 1128;
inline constexpr int kViewLarge = 1129;
inline constexpr int kViewSmall = 1130;
inline constexpr int kViewList = 1131;
inline constexpr int kViewDetails = 1132;
inline constexpr int kTab = 1134;
inline constexpr int kPreviewHost = 1151;
inline constexpr int kExit = 32772;
inline constexpr int kHelpContents = 32776;
// The Help menu's About item uses this number, not kAbout.
inline constexpr int kAboutCommand = 32778;
inline constexpr int kSendFeedback = 32787;
inline constexpr int kCheckUpdates = 32791;
inline constexpr int kSendLog = 32995;
}  // namespace ids

}  // namespace app
