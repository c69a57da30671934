'use strict';
// The test host's page: calls once at load so launch-to-first-call can be timed.
window.firstCall = tavra.invoke('ready');
