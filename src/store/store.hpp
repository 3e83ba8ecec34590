#pragma once
// Local stores: settings.json, session.json with the token in the credential vault, the
// built-in display-name table, the atomic file write and the Unicode text helpers.
// Depends on the model (JSON tree and records) and, inside its sources only, on ICU,
// libsecret, OpenSSL (wiping secrets) and Boost.Uuid.

#include "store/app_data.hpp"
#include "store/atomic_file.hpp"
#include "store/credential_store.hpp"
#include "store/io_error.hpp"
#include "store/names.hpp"
#include "store/secret_memory.hpp"
#include "store/secret_service_store.hpp"
#include "store/session.hpp"
#include "store/settings.hpp"
#include "store/text.hpp"
