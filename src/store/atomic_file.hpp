#pragma once
// Whole-file reads, the atomic whole-file write every stored file goes through, and the
// private folder the files live in.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/io_error.hpp"

namespace hw {

// Writes bytes to a temporary file of its own beside path ("settings.json.<unique>.tmp"),
// flushes it to the disk, renames it over path and flushes the folder, so a reader sees the
// old or the new file, never a mix, and the new file survives a crash once this returns.
// Writers of one path take turns, within the process and across processes (an advisory
// lock on "<path>.lock"); each first removes the temporary files that crashed or failed
// writers left behind. The file is readable and writable by its owner only, whatever the
// umask and whatever mode the file had before.
IoResult write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Creates folder and its missing parents, each readable by its owner only (0700) whatever
// the umask. A folder that is already there keeps its mode.
IoResult create_private_folders(const std::filesystem::path& folder);

// The whole content of a file.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path);

namespace detail {
// Called by write_atomic after the temporary file is flushed and closed, before the rename;
// lets a test end the process at that point. nullptr (the default) calls nothing.
using BeforeRenameHook = void (*)(const std::filesystem::path& temporary);
void set_before_rename_hook(BeforeRenameHook hook);
}  // namespace detail

}  // namespace hw
