// The program's resources, linked into this test executable: read back through
// the system's own calls, as Explorer, the loader and the window manager read them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr WORD kApplicationIcon = 32512;
const WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

std::wstring own_path() {
    std::wstring path(4096, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

std::vector<std::uint8_t> version_info() {
    const std::wstring path = own_path();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<std::uint8_t> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};
    return block;
}

// One node of a version block: length, value length, type, key, value, children,
// each part aligned to 32 bits from the block's start.
struct VersionNode {
    std::wstring key;
    std::vector<VersionNode> children;
};

std::size_t align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

std::optional<VersionNode> parse_node(const std::uint8_t* block, std::size_t offset, std::size_t end) {
    if (offset + 6 > end) return std::nullopt;
    WORD length, value_length, type;
    std::memcpy(&length, block + offset, 2);
    std::memcpy(&value_length, block + offset + 2, 2);
    std::memcpy(&type, block + offset + 4, 2);
    const std::size_t node_end = offset + length;
    if (length < 6 || node_end > end) return std::nullopt;

    VersionNode node;
    std::size_t at = offset + 6;
    for (;;) {
        if (at + 2 > node_end) return std::nullopt;
        wchar_t c;
        std::memcpy(&c, block + at, 2);
        at += 2;
        if (c == L'\0') break;
        node.key.push_back(c);
    }
    // Text values count characters, binary values bytes.
    at = align4(at) + (type == 1 ? value_length * 2u : value_length);
    for (at = align4(at); at < node_end; ) {
        WORD child_length;
        if (at + 2 > node_end) return std::nullopt;
        std::memcpy(&child_length, block + at, 2);
        auto child = parse_node(block, at, node_end);
        if (!child) return std::nullopt;
        node.children.push_back(std::move(*child));
        at = align4(at + child_length);
    }
    return node;
}

std::vector<std::wstring> keys_of(const VersionNode& node) {
    std::vector<std::wstring> keys;
    for (const auto& child : node.children) keys.push_back(child.key);
    return keys;
}

std::optional<std::wstring> version_string(const std::vector<std::uint8_t>& block, const std::wstring& key) {
    const std::wstring query = L"\\StringFileInfo\\000004b0\\" + key;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || value == nullptr) return std::nullopt;
    return std::wstring(static_cast<const wchar_t*>(value));
}

// The bytes of a resource of this executable; empty when there is none.
std::vector<std::uint8_t> resource_bytes(LPCWSTR type, WORD id, WORD language) {
    HRSRC found = FindResourceExW(nullptr, type, MAKEINTRESOURCEW(id), language);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(nullptr, found);
    const auto* data = static_cast<const std::uint8_t*>(LockResource(loaded));
    if (data == nullptr) return {};
    return std::vector<std::uint8_t>(data, data + SizeofResource(nullptr, found));
}

TEST(VersionBlock, fixed_part_names_version_0_1_0_0_of_an_application) {
    const auto block = version_info();
    ASSERT_FALSE(block.empty()) << "no version resource";
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, 0x40004u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(VersionBlock, one_neutral_unicode_string_table_with_exactly_the_five_strings) {
    const auto block = version_info();
    ASSERT_FALSE(block.empty());
    const auto root = parse_node(block.data(), 0, block.size());
    ASSERT_TRUE(root.has_value()) << "malformed version block";
    EXPECT_EQ(root->key, L"VS_VERSION_INFO");
    ASSERT_EQ(keys_of(*root), (std::vector<std::wstring>{L"StringFileInfo", L"VarFileInfo"}));
    const VersionNode& strings = root->children[0];
    ASSERT_EQ(keys_of(strings), std::vector<std::wstring>{L"000004b0"});
    EXPECT_EQ(keys_of(strings.children[0]),
              (std::vector<std::wstring>{L"CompanyName", L"FileDescription", L"FileVersion", L"ProductName",
                                         L"ProductVersion"}));
    EXPECT_EQ(keys_of(root->children[1]), std::vector<std::wstring>{L"Translation"});

    WORD* translation = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    ASSERT_EQ(length, 4u) << "one translation entry";
    EXPECT_EQ(translation[0], 0x0000) << "neutral language";
    EXPECT_EQ(translation[1], 1200) << "Unicode code page";
}

TEST(VersionBlock, strings_read_back_exactly) {
    const auto block = version_info();
    ASSERT_FALSE(block.empty());
    const struct {
        const wchar_t* key;
        const wchar_t* value;
    } cases[] = {
        {L"CompanyName", L"hearthwick"},  {L"FileDescription", L"Hearthwick"}, {L"FileVersion", L"0.1.0"},
        {L"ProductName", L"Hearthwick"},  {L"ProductVersion", L"0.1.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(version_string(block, c.key), std::optional<std::wstring>(c.value)) << c.key;
    }
}

TEST(Manifest, depends_only_on_common_controls_6_and_asks_for_nothing_else) {
    const auto bytes = resource_bytes(RT_MANIFEST, 1, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    ASSERT_FALSE(bytes.empty()) << "no manifest with resource number 1";
    const std::string text(bytes.begin(), bytes.end());
    for (const char* attribute :
         {"type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
          "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""}) {
        EXPECT_NE(text.find(attribute), std::string::npos) << attribute;
    }
    EXPECT_EQ(text.find("<dependency>"), text.rfind("<dependency>")) << "one dependency only";
    for (const char* absent : {"requestedExecutionLevel", "trustInfo", "dpiAware", "supportedOS", "compatibility"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
}

TEST(Manifest, loader_binds_the_process_to_common_controls_6) {
    // Without the manifest nothing redirects comctl32.dll and the system folder's
    // version 5 library is loaded.
    ACTCTX_SECTION_KEYED_DATA redirect{};
    redirect.cbSize = sizeof(redirect);
    EXPECT_TRUE(FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, L"comctl32.dll",
                                         &redirect))
        << GetLastError();

    HMODULE comctl = LoadLibraryW(L"comctl32.dll");
    ASSERT_NE(comctl, nullptr);
    std::wstring path(4096, L'\0');
    path.resize(GetModuleFileNameW(comctl, path.data(), static_cast<DWORD>(path.size())));
    FreeLibrary(comctl);
    for (wchar_t& c : path) c = static_cast<wchar_t>(towlower(c));
    EXPECT_NE(path.find(L"\\winsxs\\amd64_microsoft.windows.common-controls_6595b64144ccf1df_6.0."), std::wstring::npos)
        << std::string(path.begin(), path.end());
}

#pragma pack(push, 2)
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bit_count;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

struct PngHeader {
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = 0, interlace = 0;
};

std::optional<PngHeader> png_header(const std::vector<std::uint8_t>& data) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (data.size() < 33 || std::memcmp(data.data(), signature, 8) != 0) return std::nullopt;
    if (std::memcmp(data.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 | std::uint32_t{data[at + 2]} << 8 |
               data[at + 3];
    };
    return PngHeader{be32(16), be32(20), data[24], data[25], data[28]};
}

TEST(ApplicationIcon, group_32512_holds_six_rgba_png_images_16_to_256) {
    const auto group = resource_bytes(RT_GROUP_ICON, kApplicationIcon, kEnglishUs);
    ASSERT_GE(group.size(), 6u) << "no English (United States) icon group 32512";
    WORD header[3];
    std::memcpy(header, group.data(), sizeof(header));
    EXPECT_EQ(header[1], 1) << "icon, not cursor";
    ASSERT_EQ(header[2], 6);
    ASSERT_EQ(group.size(), 6 + 6 * sizeof(GroupIconEntry));

    const std::uint32_t sizes[] = {16, 24, 32, 48, 64, 256};
    for (int i = 0; i < 6; ++i) {
        GroupIconEntry entry;
        std::memcpy(&entry, group.data() + 6 + i * sizeof(GroupIconEntry), sizeof(entry));
        SCOPED_TRACE("image " + std::to_string(sizes[i]));
        EXPECT_EQ(entry.width == 0 ? 256u : entry.width, sizes[i]);
        EXPECT_EQ(entry.height == 0 ? 256u : entry.height, sizes[i]);
        EXPECT_EQ(entry.bit_count, 32);
        const auto image = resource_bytes(RT_ICON, entry.id, kEnglishUs);
        ASSERT_EQ(image.size(), entry.bytes);
        const auto png = png_header(image);
        ASSERT_TRUE(png.has_value()) << "not a PNG";
        EXPECT_EQ(png->width, sizes[i]);
        EXPECT_EQ(png->height, sizes[i]);
        EXPECT_EQ(png->bit_depth, 8);
        EXPECT_EQ(png->colour_type, 6) << "RGBA";
        EXPECT_EQ(png->interlace, 0);
    }
}

struct Pixel {
    int r, g, b, a;
};

// The icon as the system draws it at 32 x 32, as top-down BGRA rows.
std::vector<Pixel> icon_pixels_at_32() {
    HICON icon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kApplicationIcon), IMAGE_ICON, 32, 32, 0));
    if (icon == nullptr) return {};
    ICONINFO info{};
    std::vector<Pixel> pixels;
    if (GetIconInfo(icon, &info)) {
        BITMAPINFO bitmap{};
        bitmap.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bitmap.bmiHeader.biWidth = 32;
        bitmap.bmiHeader.biHeight = -32;
        bitmap.bmiHeader.biPlanes = 1;
        bitmap.bmiHeader.biBitCount = 32;
        bitmap.bmiHeader.biCompression = BI_RGB;
        std::vector<std::uint8_t> bgra(32 * 32 * 4);
        HDC memory = CreateCompatibleDC(nullptr);
        if (GetDIBits(memory, info.hbmColor, 0, 32, bgra.data(), &bitmap, DIB_RGB_COLORS) == 32) {
            for (std::size_t i = 0; i < bgra.size(); i += 4) {
                pixels.push_back({bgra[i + 2], bgra[i + 1], bgra[i], bgra[i + 3]});
            }
        }
        DeleteDC(memory);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
    }
    DestroyIcon(icon);
    return pixels;
}

TEST(ApplicationIcon, loads_as_an_amber_lamp_on_a_dark_rounded_square) {
    const auto pixels = icon_pixels_at_32();
    ASSERT_EQ(pixels.size(), 32u * 32u) << "the system could not load icon 32512 at 32 x 32";
    auto at = [&](int x, int y) { return pixels[y * 32 + x]; };
    auto close_to = [](int value, int wanted) { return value >= wanted - 8 && value <= wanted + 8; };
    const struct {
        const char* where;
        int x, y;
        int r, g, b, a;
    } cases[] = {
        {"rounded corner", 0, 0, -1, -1, -1, 0},
        {"dark square", 3, 16, 0x1c, 0x1c, 0x22, 255},
        {"bulb", 16, 13, 0xff, 0xd6, 0x66, 255},
        {"between bulb and bars", 16, 21, 0x1c, 0x1c, 0x22, 255},
        {"upper bar", 16, 23, 0xff, 0xd6, 0x66, 255},
        {"lower bar", 16, 27, 0xff, 0xd6, 0x66, 255},
    };
    for (const auto& c : cases) {
        const Pixel p = at(c.x, c.y);
        SCOPED_TRACE(c.where);
        EXPECT_TRUE(close_to(p.a, c.a)) << "alpha " << p.a;
        if (c.r < 0) continue;
        EXPECT_TRUE(close_to(p.r, c.r) && close_to(p.g, c.g) && close_to(p.b, c.b)) << p.r << "," << p.g << "," << p.b;
    }
}

}  // namespace
