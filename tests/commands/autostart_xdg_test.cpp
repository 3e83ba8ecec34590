/*
 * Checks starting at login on Linux desktops through an entry file in the user's autostart folder.
 * The tests enable, query and disable an entry inside a temporary folder, and compare the file
 * with the exact text expected. GLib reads the written command line back as a second opinion,
 * since the path passes through several layers of escaping. Further tests cover how the folder is
 * derived from the environment and what happens when it cannot be.
 */
#include "commands/autostart_xdg.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace hw {
namespace {

namespace fs = std::filesystem;

// A folder of its own for one test, removed with all its content when the object goes.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("hw-autostart-" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The argument list a desktop session derives from an Exec= value, using GLib's own
// readers: the string-value unescaping of GKeyFile, then shell-style word splitting, then
// the field code %% per argument.
std::vector<std::string> parse_exec_like_glib(const std::string& exec_value) {
    // The value is wrapped in the smallest key file that GLib will load.
    const std::string file = "[Desktop Entry]\nExec=" + exec_value + "\n";
    GKeyFile* key_file = g_key_file_new();
    GError* error = nullptr;
    EXPECT_TRUE(g_key_file_load_from_data(key_file, file.data(), file.size(), G_KEY_FILE_NONE,
                                          &error));
    // This step undoes the key file escapes: two backslashes become one, and \n becomes a line
    // break. The returned string belongs to the caller, hence the g_free below.
    gchar* exec = g_key_file_get_string(key_file, "Desktop Entry", "Exec", &error);
    std::vector<std::string> result;
    if (exec) {
        gint argc = 0;
        gchar** argv = nullptr;
        // Splitting fails on unbalanced quotes. The result then stays empty and the comparison in
        // the calling test fails.
        if (g_shell_parse_argv(exec, &argc, &argv, &error)) {
            for (gint i = 0; i < argc; ++i) {
                std::string arg = argv[i];
                std::string expanded;
                for (std::size_t j = 0; j < arg.size(); ++j) {
                    expanded += arg[j];
                    // The first percent sign has been copied and the second is skipped, so
                    // "100%%u" becomes "100%u". A single percent sign is kept as it is.
                    if (arg[j] == '%' && j + 1 < arg.size() && arg[j + 1] == '%') ++j;
                }
                result.push_back(expanded);
            }
            g_strfreev(argv);
        }
        g_free(exec);
    }
    if (error) g_error_free(error);
    g_key_file_free(key_file);
    return result;
}

struct ExecCase {
    const char* what;
    std::string path;
    std::string written;
};

class DesktopExecArgument : public ::testing::TestWithParam<ExecCase> {};

TEST_P(DesktopExecArgument, is_quoted_escaped_and_reads_back_as_one_argument) {
    const auto& c = GetParam();
    EXPECT_EQ(desktop_exec_argument(c.path), c.written);
    // The round trip must give exactly one argument equal to the path. Wrong quoting would split
    // it at a blank or change a character.
    EXPECT_EQ(parse_exec_like_glib(desktop_exec_argument(c.path)), std::vector{c.path});
}

// Two layers of escaping add up. Inside the quotes a backslash is first doubled for the shell
// rules, then each of the two is doubled for the key file, which makes four. A double quote gets
// one backslash from the first layer, and that one is doubled by the second. A line break needs
// only the key file escape.
INSTANTIATE_TEST_SUITE_P(
    Paths, DesktopExecArgument,
    ::testing::Values(
        ExecCase{"plain", "/usr/bin/hearthwick", R"("/usr/bin/hearthwick")"},
        ExecCase{"blanks", "/opt/My Apps/hearthwick", R"("/opt/My Apps/hearthwick")"},
        ExecCase{"shell characters stay literal", "/tmp/a;b&c|d>e<f(g)*?#~'",
                 R"("/tmp/a;b&c|d>e<f(g)*?#~'")"},
        ExecCase{"double quote", "/tmp/say \"hi\"", R"("/tmp/say \\"hi\\"")"},
        ExecCase{"dollar and backtick", "/tmp/$HOME/`id`", R"("/tmp/\\$HOME/\\`id\\`")"},
        ExecCase{"backslash needs four", "/tmp/back\\slash", R"("/tmp/back\\\\slash")"},
        ExecCase{"percent is not a field code", "/tmp/100%u", R"("/tmp/100%%u")"},
        ExecCase{"line break and tab", "/tmp/a\nb\tc", R"("/tmp/a\nb\tc")"}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& ch : name) {
            // GoogleTest accepts only letters, digits and underscores in these names, so blanks
            // are replaced. The cast matters because isalnum is undefined for negative char
            // values.
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

class XdgAutostartTest : public ::testing::Test {
protected:
    // Neither of the two folders exists at first, so enable has to create the whole path.
    fs::path dir() const { return temp_.path() / "config" / "autostart"; }
    // The default program path contains a blank, so the ordinary tests depend on the quoting too.
    XdgAutostart make(fs::path exe = "/opt/Hearth Wick/hearthwick") const {
        return XdgAutostart(dir(), "app.hearthwick.desktop", "Hearthwick", std::move(exe));
    }

    TempDir temp_;
};

TEST_F(XdgAutostartTest, enable_writes_the_entry_named_after_the_identifier) {
    auto autostart = make();
    EXPECT_EQ(autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.enable());

    // The identifier already ends in ".desktop", and the file suffix is added to it all the same.
    const fs::path entry = dir() / "app.hearthwick.desktop.desktop";
    EXPECT_EQ(autostart.entry_path(), entry);
    ASSERT_TRUE(fs::is_regular_file(entry));
    EXPECT_EQ(read_all(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=Hearthwick\n"
              "Exec=\"/opt/Hearth Wick/hearthwick\"\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(autostart.is_enabled(), true);
    // Nothing but the entry is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(XdgAutostartTest, entry_reads_as_a_valid_desktop_file_for_glib) {
    // This path combines a blank, double quotes, a dollar sign, a backslash and backticks, each of
    // which means something to the shell rules.
    auto autostart = make("/tmp/odd \"$name\"\\100 `x`/hearthwick");
    ASSERT_TRUE(autostart.enable());

    GKeyFile* key_file = g_key_file_new();
    GError* error = nullptr;
    ASSERT_TRUE(g_key_file_load_from_file(key_file, autostart.entry_path().c_str(),
                                          G_KEY_FILE_NONE, &error));
    gchar* type = g_key_file_get_string(key_file, "Desktop Entry", "Type", &error);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type, "Application");
    g_free(type);
    g_key_file_free(key_file);

    const std::string text = read_all(autostart.entry_path());
    // The value starts after the 5 characters of "Exec=" and runs to the next line break. A line
    // break within a path would be written as an escape, so it could not end the value early.
    const auto start = text.find("Exec=") + 5;
    const auto exec = text.substr(start, text.find('\n', start) - start);
    EXPECT_EQ(parse_exec_like_glib(exec),
              std::vector<std::string>{"/tmp/odd \"$name\"\\100 `x`/hearthwick"});
}

// GLib looks for the program before it undoes "%%", so such an entry would never start.
TEST_F(XdgAutostartTest, a_program_path_with_a_percent_sign_cannot_be_enabled) {
    auto good = make();
    ASSERT_TRUE(good.enable());
    const std::string before = read_all(good.entry_path());

    // The path also holds a line break. The message shows it escaped and so stays on one line.
    auto autostart = make("/opt/100%\n/hearthwick");
    auto enabled = autostart.enable();
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error(),
              "Can't start at login from a program path that holds '%': "
              "\"/opt/100%\\n/hearthwick\"");
    // The earlier registration stays as it was, and nothing else is written.
    EXPECT_EQ(read_all(autostart.entry_path()), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
    // Removing the entry does not depend on the program path, so a path that cannot be enabled is
    // no obstacle here.
    EXPECT_TRUE(autostart.disable());
}

TEST_F(XdgAutostartTest, enable_again_replaces_a_stale_entry) {
    fs::create_directories(dir());
    // Hidden=true makes this entry count as disabled although the file exists. Enabling has to
    // replace the whole file, because a leftover Hidden line would keep it off.
    std::ofstream(dir() / "app.hearthwick.desktop.desktop")
        << "[Desktop Entry]\nExec=/old/place\nHidden=true\n";
    auto autostart = make();
    EXPECT_EQ(autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(read_all(autostart.entry_path()), autostart.entry_text());
    EXPECT_EQ(autostart.is_enabled(), true);
}

TEST_F(XdgAutostartTest, disable_removes_the_entry_and_succeeds_without_one) {
    auto autostart = make();
    ASSERT_TRUE(autostart.enable());
    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(fs::exists(autostart.entry_path()));
    EXPECT_EQ(autostart.is_enabled(), false);
    // A second call finds no entry and still succeeds, since the wanted state is already reached.
    EXPECT_TRUE(autostart.disable());
}

TEST_F(XdgAutostartTest, hidden_entry_counts_as_disabled_only_in_its_main_group) {
    fs::create_directories(dir());
    const auto entry = dir() / "app.hearthwick.desktop.desktop";
    // The stream is a temporary, so the file is closed and complete at the end of the statement,
    // before it is read back. Each later write truncates the previous text.
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\n"
                            "[Desktop Action x]\nHidden=true\n";
    EXPECT_EQ(make().is_enabled(), true);
    // Blanks around the equals sign are allowed in a key file and must not hide the setting.
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nHidden = true\n";
    EXPECT_EQ(make().is_enabled(), false);
    std::ofstream(entry) << "[Desktop Entry]\nHidden=false\n";
    EXPECT_EQ(make().is_enabled(), true);
}

TEST_F(XdgAutostartTest, a_file_in_place_of_the_folder_fails_enable_only) {
    fs::create_directories(dir().parent_path());
    // A plain file now has the name of the autostart folder, so the folder cannot be created.
    std::ofstream(dir()) << "not a folder";
    auto autostart = make();

    auto enabled = autostart.enable();
    ASSERT_FALSE(enabled);
    EXPECT_NE(enabled.error().find(dir().string()), std::string::npos) << enabled.error();
    // There is no entry, so it is not enabled and there is nothing to remove.
    EXPECT_EQ(autostart.is_enabled(), false);
    EXPECT_TRUE(autostart.disable());
}

TEST_F(XdgAutostartTest, an_entry_that_is_not_a_file_fails_every_operation_with_its_path) {
    auto autostart = make();
    // The entry's path is now a folder with something in it. A file cannot be renamed over it, and
    // a plain remove fails because it is not empty.
    fs::create_directories(autostart.entry_path() / "inside");

    auto state = autostart.is_enabled();
    ASSERT_FALSE(state);
    EXPECT_NE(state.error().find(autostart.entry_path().string()), std::string::npos);
    auto enabled = autostart.enable();
    ASSERT_FALSE(enabled);
    EXPECT_NE(enabled.error().find(autostart.entry_path().string()), std::string::npos);
    auto disabled = autostart.disable();
    ASSERT_FALSE(disabled);
    EXPECT_NE(disabled.error().find(autostart.entry_path().string()), std::string::npos);
    // A failed enable leaves no temporary file behind.
    EXPECT_FALSE(fs::exists(dir() / "app.hearthwick.desktop.desktop.tmp"));
}

// An expected value of nullopt means that no folder can be derived and an error is due.
struct DirCase {
    const char* what;
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
};

class XdgAutostartDir : public ::testing::TestWithParam<DirCase> {};

TEST_P(XdgAutostartDir, follows_the_base_directory_rules) {
    const auto& c = GetParam();
    // The environment is passed in as a lookup function, so the cases never touch the real one. An
    // unset variable gives nullopt, which is distinct from one set to an empty string.
    auto dir = xdg_autostart_dir([&](const char* name) -> std::optional<std::string> {
        auto it = c.env.find(name);
        if (it == c.env.end()) return std::nullopt;
        return it->second;
    });
    if (c.expected) {
        ASSERT_TRUE(dir) << dir.error();
        EXPECT_EQ(dir->string(), *c.expected);
    } else {
        EXPECT_FALSE(dir);
    }
}

// XDG_CONFIG_HOME counts only when it is an absolute path. With "rel" or an empty value the result
// falls back to HOME, here /h/.config/autostart. A relative HOME is not used either, and then
// there is no folder.
INSTANTIATE_TEST_SUITE_P(
    Env, XdgAutostartDir,
    ::testing::Values(
        DirCase{"config_home", {{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}, "/c/autostart"},
        DirCase{"relative_config_home_ignored",
                {{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}},
                "/h/.config/autostart"},
        DirCase{"empty_config_home_ignored",
                {{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}},
                "/h/.config/autostart"},
        DirCase{"home_only", {{"HOME", "/h"}}, "/h/.config/autostart"},
        DirCase{"relative_home", {{"HOME", "h"}}, std::nullopt},
        DirCase{"nothing", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace hw

namespace hw {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // The old value is copied before the change, because the pointer from getenv may not survive
    // setenv. A null value removes the variable for the test.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // A variable that was not set before is removed again, rather than left behind as an empty
        // string.
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object. The string literals used
    // below do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(CurrentUserAutostart, starts_this_executable_from_the_user_autostart_folder) {
    TempDir temp;
    // Points the autostart folder into the temporary one before the object is made, so the test
    // does not write to the real folder of the user running it. It is declared after the folder,
    // so the variable is restored before the folder is removed.
    ScopedEnv config("XDG_CONFIG_HOME", temp.path().c_str());
    auto autostart = current_user_autostart("app.hearthwick.desktop", "Hearthwick");
    ASSERT_TRUE(autostart->enable());
    const auto entry = temp.path() / "autostart" / "app.hearthwick.desktop.desktop";
    ASSERT_TRUE(fs::exists(entry));
    const std::string text = read_all(entry);
    const auto start = text.find("Exec=") + 5;
    // On Linux this link names the running program, here the test binary itself.
    EXPECT_EQ(parse_exec_like_glib(text.substr(start, text.find('\n', start) - start)),
              std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()});
    EXPECT_EQ(autostart->is_enabled(), true);
}

TEST(CurrentUserAutostart, without_user_folders_every_operation_fails_with_the_reason) {
    // Both variables have to go, since HOME alone would be enough to derive a folder.
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    // The object is created even though there is no folder. The reason comes back from each
    // operation instead, with the same text every time.
    auto autostart = current_user_autostart("app.hearthwick.desktop", "Hearthwick");
    auto enabled = autostart->is_enabled();
    ASSERT_FALSE(enabled);
    EXPECT_NE(enabled.error().find("HOME"), std::string::npos);
    EXPECT_EQ(autostart->enable().error(), enabled.error());
    EXPECT_EQ(autostart->disable().error(), enabled.error());
}

}  // namespace
}  // namespace hw
