// The attachment block at the end of a rendered message page, and display-name cleaning.
#pragma once

#include <string>
#include <string_view>

namespace morrick {

// Appends the start of the block: a div of class "att", the caption and an open list.
void OpenAttachmentList(std::string& html);

// Appends one list item: the cleaned, escaped name ("attachment" when nothing is left), as
// a link when `link` is not empty, the size text in grey when given, and a red note when the
// file could not be saved.
void AppendAttachmentItem(std::string& html, std::string_view name, std::string_view sizeText,
                          std::string_view link, bool notSaved);

// Closes the list, optionally with the note on files embedded in the PDF, and the block.
void CloseAttachmentList(std::string& html, bool embeddedNote);

// The name without controls, direction marks, embeddings, isolates and byte-order marks.
// Invalid UTF-8 and names without such characters come back byte for byte.
std::string CleanDisplayName(std::string_view utf8Name);

// True for U+0000-001F, U+007F-009F, U+200E, U+200F, U+202A-202E, U+2066-2069, U+FEFF.
bool IsInvisibleChar(char16_t unit);

}  // namespace morrick
