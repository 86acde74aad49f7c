// FILES.BBS, the list of an area's files that every node reads and changes:
// one line per file, the name in 13 columns, the download count in
// brackets, then the description. A byte 26 ends the text; lines end at CR,
// LF or CR LF.
//
// Lists can be long and are shared between nodes: the functions here work
// on a list locked by the caller and read it forward one piece at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_lock.h"

namespace kx {

constexpr std::size_t kListNameWidth = 13;
// The characters of a description that an upload line keeps.
constexpr std::size_t kListDescriptionSize = 42;

// Other callers' screens show the list: every control byte becomes a blank.
std::string ListText(std::string text);
// A name as an upload line holds it: filtered, padded or cut to 13 columns.
std::string ListName(const std::string& name);

// One change of a list: the bytes in [from, to) become `bytes`. It is worked
// out and made under the same lock.
struct ListPatch {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::string bytes;
};

// Makes the change through the list's journal, as `by`'s (LockedList):
// appended in place at the end of the list, written in place when it keeps
// the length, the list replaced otherwise.
void ApplyPatch(LockedList& list, const ListPatch& patch, const ListChanger& by = {});

// Adds the line "<list name>[0]<description>" (the description filtered and
// padded or cut to 42 characters): on a line of its own, before a byte 26
// that ends the text, appended in place when the text runs to the end of
// the file.
void AddUploadLine(LockedList& list, const std::string& list_name, const std::string& description);
ListPatch UploadLinePatch(const LockedList& list, const std::string& list_name, const std::string& description);

// Raises the count of the first line whose file-name field (the text before
// its first blank or "[") is the name, in any case of ASCII letters: the
// bracket group that is the first non-blank after the name, or a new "[1]"
// in column 14. A bracket group of more than 32 characters is text, not a
// count, and the line gets a new "[1]" too. Nothing changes when no line has
// the name, when its "[" has no "]" on its line, or when the name is empty or
// one no field can hold.
void RaiseDownloadCount(LockedList& list, const std::string& name);
// The change RaiseDownloadCount makes; nothing when it changes nothing.
std::optional<ListPatch> DownloadCountPatch(const LockedList& list, const std::string& name);

}  // namespace kx
