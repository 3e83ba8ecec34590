#pragma once
// Module model: the JSON tree, its strict reader and its writers, the record description
// that reads and writes every record, and the program's shared records. Depends only on the
// standard library and Boost.JSON (its parser, behind json_parse.cpp).

#include "model/api_error.hpp"
#include "model/json_parse.hpp"
#include "model/json_value.hpp"
#include "model/json_write.hpp"
#include "model/messages.hpp"
#include "model/people.hpp"
#include "model/record.hpp"
#include "model/replies.hpp"
#include "model/state_view.hpp"
#include "model/tray_model.hpp"
