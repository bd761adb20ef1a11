// Replies too large for one evaluated script wait here until the page
// fetches them with the channel fetch command.
//
// Threads: any thread; one mutex guards the table.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/request.h"

namespace quilmar::bridge {

class ChannelQueue {
 public:
  // Stores a success reply for the web view `label`; returns its id. Ids
  // count up from 0 per web view, skipping ids still in use.
  std::uint32_t store(std::string_view label, Reply reply);
  // Removes and returns the item, if the web view has one under `id`.
  std::optional<Reply> take(std::string_view label, std::uint32_t id);

 private:
  struct Entry {
    std::uint32_t next_id = 0;
    std::map<std::uint32_t, Reply> items;
  };
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace quilmar::bridge
