// The core bridge: pattern, ipc entry point, callbacks, invoke and event
// dispatch, in that order, each piece relying on the ones before it.
(function () {
  __FILL_freezePrototype__
  __FILL_patternPiece__
  __FILL_ipcPiece__
  __FILL_corePiece__
  __FILL_eventPart__
})();
