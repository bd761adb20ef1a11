// The page and its sessions: the one page target, attached with a
// flattened session; the sessions of its out-of-process frames and workers,
// which the browser attaches on its own (and holds until they are set up);
// which frame each execution context belongs to and each frame's address,
// so that a message carries the address of the document that sent it; and
// what every session gets before its document runs.
//
// Threads: main thread only.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "browser/chromium/engine_parts.h"
#include "browser/engine.h"

namespace quilmar::browser::chromium {

class RequestRoutes;

// What every session gets, kept so that new sessions (frames, and the page
// again after a restart) are set up as the first one was.
struct SessionSetup {
  std::vector<std::string> scripts;
  EngineSettings settings;
  ColorScheme color_scheme = ColorScheme::kLight;
  // The top document reports its viewport (the embedder wants it).
  bool viewport_reports = false;
};

class PageSessions {
 public:
  PageSessions(ProtocolLink& link, const RequestRoutes& routes);
  PageSessions(const PageSessions&) = delete;
  PageSessions& operator=(const PageSessions&) = delete;

  [[nodiscard]] SessionSetup& setup() { return setup_; }

  // Finds the browser's page (or opens one), attaches to it and sets it up;
  // waits for the browser.
  base::Status attach_page();
  // The browser has gone: its targets, sessions and frames with it.
  void forget();

  [[nodiscard]] const std::string& page_target() const { return page_target_; }
  [[nodiscard]] const std::string& page_session() const { return page_session_; }
  [[nodiscard]] bool is_page(std::string_view session) const { return session == page_session_; }
  // Whether `frame` of `session` is the page's main frame (it has the
  // target's id).
  [[nodiscard]] bool is_main_frame(std::string_view session, std::string_view frame) const {
    return is_page(session) && frame == page_target_;
  }

  // The content was removed by the engine (the page's window.close()); it
  // never comes back.
  [[nodiscard]] bool closed() const { return closed_; }
  void mark_closed() { closed_ = true; }

  // Sends to every session: the page's waits for its reply, the others
  // queue theirs.
  base::Status on_every_session(std::string_view method, const Json& params);
  // Emulation.setEmulatedMedia's parameters for the colour scheme.
  [[nodiscard]] Json media_params() const;

  // ---- Events (protocol_events.cc routes them here) ---------------------------------
  // Target.attachedToTarget on `session`: a frame's or worker's session,
  // held by the browser until it is set up. The browser also reports our
  // own attach to the page, on the browser's session: that one is not a
  // child (sending to it twice would run every script twice).
  void attached(std::string_view session, const Json& params);
  // Target.detachedFromTarget; true when it was the page's own session
  // and the engine had not closed it (a crash, or the browser closed it).
  bool detached(const Json& params);
  void context_created(std::string_view session, const Json& params);
  void context_destroyed(std::string_view session, const Json& params);
  // Page.frameNavigated's frame: its address (with the fragment), kept.
  std::string frame_navigated(const Json& frame);
  void navigated_within_document(const Json& params);

  // The address of `frame`; empty when unknown.
  [[nodiscard]] std::string frame_url(std::string_view frame) const;
  // The address of the document an execution context belongs to.
  [[nodiscard]] std::string document_of(std::string_view session, int context) const;

 private:
  // Everything a new session needs before its document runs; `wait`: the
  // page's own set-up, which creation waits for.
  base::Status set_up(const std::string& session, bool wait, bool is_frame);

  ProtocolLink& link_;
  const RequestRoutes& routes_;
  SessionSetup setup_;
  std::string page_target_;
  std::string page_session_;
  std::set<std::string, std::less<>> child_sessions_;
  bool closed_ = false;
  std::map<std::pair<std::string, int>, std::string> context_frames_;
  std::map<std::string, std::string, std::less<>> frame_urls_;
};

}  // namespace quilmar::browser::chromium
