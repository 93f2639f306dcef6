// Build settings of the updater: where releases are asked for, the program's own version,
// and the names of this platform's package asset and executable. Each can be given to the
// build as a definition of the same name; these are the defaults.
#pragma once

#ifndef KVLO_UPDATE_API_BASE
#define KVLO_UPDATE_API_BASE "https://api.github.com/repos/"
#endif
#ifndef KVLO_UPDATE_WEB_BASE
#define KVLO_UPDATE_WEB_BASE "https://github.com/"
#endif
#ifndef KVLO_UPDATE_REPOSITORY
#define KVLO_UPDATE_REPOSITORY "karvelo-pc/karvelo"
#endif
#ifndef KVLO_UPDATE_ASSET
#define KVLO_UPDATE_ASSET "KarveloPC-linux.zip"
#endif
#ifndef KVLO_UPDATE_EXE
#define KVLO_UPDATE_EXE "karvelo"
#endif

constexpr const char *update_api_base = KVLO_UPDATE_API_BASE;
constexpr const char *update_web_base = KVLO_UPDATE_WEB_BASE;
constexpr const char *update_repository = KVLO_UPDATE_REPOSITORY;
constexpr const char *update_program_version = "1.0.4";
// The package asset's file name, and the executable's name inside the package folder.
constexpr const char *update_asset_name = KVLO_UPDATE_ASSET;
constexpr const char *update_exe_name = KVLO_UPDATE_EXE;
