#pragma once
// Whole-file reads and the atomic whole-file write every stored file goes through.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/io_error.hpp"

namespace hw {

// Writes bytes to a temporary file beside path (its extension replaced by "tmp"), flushes it
// to the disk and renames it over path, so a reader sees the old or the new file, never a
// mix. Writers of one path within the process take turns (they share the temporary name).
IoResult write_atomic(const std::filesystem::path& path, std::string_view bytes);

// The whole content of a file.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path);

namespace detail {
// Called by write_atomic after the temporary file is flushed and closed, before the rename;
// lets a test end the process at that point. nullptr (the default) calls nothing.
using BeforeRenameHook = void (*)(const std::filesystem::path& temporary);
void set_before_rename_hook(BeforeRenameHook hook);
}  // namespace detail

}  // namespace hw
