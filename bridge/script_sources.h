// The page scripts of bridge/scripts as the build embeds them, unfilled.
// Each constant is the file of the same name; placeholders of the form
// __FILL_<name>__ are still in place (see page_scripts.h).
//
// Threads: constants; any thread.
#pragma once

#include <string_view>

namespace quilmar::bridge::script_sources {

extern const std::string_view bootstrap;
extern const std::string_view invoke;
extern const std::string_view encode_message;
extern const std::string_view metadata;
extern const std::string_view core;
extern const std::string_view freeze_prototype;
extern const std::string_view pattern;
extern const std::string_view ipc_brownfield;
extern const std::string_view core_piece;
extern const std::string_view event_part;
extern const std::string_view path;
extern const std::string_view event_family;
extern const std::string_view drag;
extern const std::string_view listen;

}  // namespace quilmar::bridge::script_sources
