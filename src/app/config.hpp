// The application's compiled configuration: names, version, identifier and the
// page's content security policies. Depends on nothing.
#pragma once

#include <string_view>

namespace hw::app {

inline constexpr std::string_view kProductName = "Hearthwick";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "app.hearthwick.desktop";
inline constexpr std::string_view kPackageName = "hearthwick";
// The dashboard's program, installed beside the tray program.
inline constexpr std::string_view kDashboardProgram = "hearthwick-dashboard";
inline constexpr std::string_view kPackageDescription =
    "Hearthwick: friends' computer presence in the menu bar";

// The policy of every document the program serves; the page script's hash is
// added to "script-src" when the page is served.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src ipc: http://ipc.localhost";

// Development builds load the page from the development server instead.
inline constexpr std::string_view kDevelopmentPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src ipc: http://ipc.localhost ws://localhost:1420 "
    "http://localhost:1420";

inline constexpr std::string_view kDevelopmentServer = "http://localhost:1420";
inline constexpr std::string_view kPageBuildLocation = "../dist";

}  // namespace hw::app
