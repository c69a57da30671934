'use strict';
// Hands every file-drag event straight back to the test.
for (const name of ['drag-enter', 'drag-leave', 'drag-drop']) {
  tavra.listen(name, (payload) => tavra.invoke('saw', {name, payload}));
}
tavra.invoke('ready');
