/*
 * Keeps large replies per web view label under one mutex. store hands out the next free id from
 * that label's counter, and take removes the item, so each reply is fetched at most once.
 */
#include "bridge/channel.h"

namespace quilmar::bridge {

std::uint32_t ChannelQueue::store(std::string_view label, Reply reply) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(label);
  if (it == entries_.end()) it = entries_.emplace(std::string(label), Entry{}).first;
  Entry& entry = it->second;
  std::uint32_t id = entry.next_id;
  while (entry.items.contains(id)) ++id;  // wraps around, as the counter does
  // Counting on from the id just used means a freed id is reused only after the counter wraps.
  entry.next_id = id + 1;
  entry.items.emplace(id, std::move(reply));
  return id;
}

std::optional<Reply> ChannelQueue::take(std::string_view label, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(label);
  if (entry == entries_.end()) return std::nullopt;
  auto item = entry->second.items.find(id);
  if (item == entry->second.items.end()) return std::nullopt;
  Reply reply = std::move(item->second);
  entry->second.items.erase(item);
  return reply;
}

}  // namespace quilmar::bridge
