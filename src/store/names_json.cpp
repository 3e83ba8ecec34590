#include "store/names.hpp"

namespace hw {

namespace {

// The table exactly as shipped: two-space indentation, CR LF line ends and a final CR LF
// (1549 bytes).
constexpr std::string_view names_json =
    "{\r\n"
    "  \"apps\": {\r\n"
    "    \"com.microsoft.VSCode\": \"VS Code\",\r\n"
    "    \"com.google.Chrome\": \"Chrome\",\r\n"
    "    \"com.apple.Safari\": \"Safari\",\r\n"
    "    \"org.mozilla.firefox\": \"Firefox\",\r\n"
    "    \"company.thebrowser.Browser\": \"Arc\",\r\n"
    "    \"com.tinyspeck.slackmacgap\": \"Slack\",\r\n"
    "    \"com.hnc.Discord\": \"Discord\",\r\n"
    "    \"com.spotify.client\": \"Spotify\",\r\n"
    "    \"com.figma.Desktop\": \"Figma\",\r\n"
    "    \"com.adobe.Photoshop\": \"Photoshop\",\r\n"
    "    \"com.adobe.PremierePro\": \"Premiere Pro\",\r\n"
    "    \"com.adobe.AfterEffects\": \"After Effects\",\r\n"
    "    \"com.blackmagic-design.DaVinciResolve\": \"DaVinci Resolve\",\r\n"
    "    \"com.apple.Terminal\": \"Terminal\",\r\n"
    "    \"com.googlecode.iterm2\": \"iTerm2\",\r\n"
    "    \"com.apple.dt.Xcode\": \"Xcode\",\r\n"
    "    \"com.valvesoftware.steam\": \"Steam\",\r\n"
    "    \"us.zoom.xos\": \"Zoom\",\r\n"
    "    \"notion.id\": \"Notion\",\r\n"
    "    \"code.exe\": \"VS Code\",\r\n"
    "    \"chrome.exe\": \"Google Chrome\",\r\n"
    "    \"firefox.exe\": \"Firefox\",\r\n"
    "    \"slack.exe\": \"Slack\",\r\n"
    "    \"discord.exe\": \"Discord\",\r\n"
    "    \"spotify.exe\": \"Spotify\",\r\n"
    "    \"figma.exe\": \"Figma\",\r\n"
    "    \"photoshop.exe\": \"Photoshop\",\r\n"
    "    \"adobe premiere pro.exe\": \"Premiere Pro\",\r\n"
    "    \"afterfx.exe\": \"After Effects\",\r\n"
    "    \"resolve.exe\": \"DaVinci Resolve\",\r\n"
    "    \"steam.exe\": \"Steam\",\r\n"
    "    \"aces.exe\": \"War Thunder\",\r\n"
    "    \"zoom.exe\": \"Zoom\",\r\n"
    "    \"notion.exe\": \"Notion\",\r\n"
    "    \"msedge.exe\": \"Microsoft Edge\",\r\n"
    "    \"explorer.exe\": \"File Explorer\",\r\n"
    "    \"windowsterminal.exe\": \"Terminal\",\r\n"
    "    \"vlc.exe\": \"VLC\"\r\n"
    "  },\r\n"
    "  \"neverIdle\": [\r\n"
    "    \"VLC\",\r\n"
    "    \"IINA\",\r\n"
    "    \"QuickTime Player\",\r\n"
    "    \"Netflix\",\r\n"
    "    \"YouTube\",\r\n"
    "    \"Steam\",\r\n"
    "    \"War Thunder\",\r\n"
    "    \"Zoom\"\r\n"
    "  ]\r\n"
    "}\r\n";

}  // namespace

std::string_view names_json_text() {
    return names_json;
}

}  // namespace hw
