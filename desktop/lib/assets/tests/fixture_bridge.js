(function () {
  "use strict";
  // Stand-in for the bridge script in generator tests.
  window.__fixture_bridge = true;
})();
