// The station's page: the rack as the station shows it, a tile per slot, kept live from the station's
// event stream. What a slot's state is, in words and as a phase, and the counters are the station's own
// (its state document); an event moves a tile's pages at once, and a change of state has the document
// read again.
'use strict';

(() => {
  const kStation = 'api/v1/station';
  const kEvents = 'api/v1/events';
  // A stream that ended for good (the station refused it, or went away and came back with another
  // answer) is opened again after these waits, the last one repeated.
  const kRetryWaits = [1000, 2000, 5000, 10000];
  // Changes of state come a few at a time: one read of the document answers them all.
  const kReadDelay = 100;
  // A document that does not hold the last change yet (the station publishes it at its next step) is
  // read again after this wait, at most this many times in a row; the next change has it read anyway.
  const kReadAgain = 250;
  const kReadsAgain = 20;

  const rack = document.getElementById('rack');
  const empty = document.getElementById('empty');
  const link = document.getElementById('link');
  const counters = document.getElementById('counters');
  const batch = document.getElementById('batch');
  const tiles = new Map();

  let source = null;
  let retries = 0;
  let readTimer = 0;
  let reading = false;
  let readAgain = false;
  // The id of the last event that changed a slot's state, and of the last the document read holds.
  let changeId = 0;
  let documentId = -1;
  let readsAgain = 0;

  // "1:05" or "1:02:05", as the station writes a running time.
  function duration(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    const two = (n) => String(n).padStart(2, '0');
    return s >= 3600 ? `${Math.floor(s / 3600)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`
                     : `${Math.floor(s / 60)}:${two(s % 60)}`;
  }

  function element(tag, className, parent) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    parent.appendChild(made);
    return made;
  }

  // Names and words are the user's and the station's text: always set as text, never read as markup.
  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  function setLabel(node, text) {
    if (node.getAttribute('aria-label') !== text) node.setAttribute('aria-label', text);
  }

  function tileFor(name) {
    let tile = tiles.get(name);
    if (tile) return tile;
    const root = element('li', 'tile', rack);
    // Reachable with Tab and read whole by a screen reader, as the station window's tile is.
    root.tabIndex = 0;
    const heading = element('h2', 'slot', root);
    heading.title = name;
    element('bdi', '', heading).textContent = name;
    const versions = element('p', 'versions', root);
    const progress = element('progress', '', root);
    progress.max = 1;
    progress.value = 0;
    const row = element('p', 'row', root);
    const pages = element('span', 'pages', row);
    const time = element('span', 'time', row);
    // A change of state is told as it comes; the pages are read with the tile.
    const state = element('p', 'state', root);
    state.setAttribute('role', 'status');
    state.setAttribute('aria-atomic', 'true');
    tile = {name, root, versions, progress, pages, time, state, view: {}, arrived: 0, pageId: 0};
    tiles.set(name, tile);
    empty.hidden = true;
    return tile;
  }

  function speak(tile) {
    let text = `${tile.name}: ${tile.state.textContent}, ${tile.pages.textContent}`;
    if (tile.versions.textContent) text += `, ${tile.versions.textContent}`;
    setLabel(tile.root, text);
  }

  function showPages(tile, done, count) {
    const pages = `page ${done} of ${count}`;
    setText(tile.pages, pages);
    const max = Math.max(count, 1);
    if (tile.progress.max !== max) tile.progress.max = max;
    if (tile.progress.value !== done) tile.progress.value = done;
    setLabel(tile.progress, `${tile.name} progress: ${pages}`);
  }

  function showTime(tile) {
    const view = tile.view;
    let seconds = view.elapsed || 0;
    if (view.running) seconds += (performance.now() - tile.arrived) / 1000;
    setText(tile.time, view.running || seconds > 0 ? duration(seconds) : '');
  }

  function showTile(tile) {
    const view = tile.view;
    setText(tile.versions, view.hardware ? `hardware ${view.hardware}, software ${view.software}` : '');
    showPages(tile, view.page || 0, view.page_count || 0);
    showTime(tile);
    setText(tile.state, view.state || '');
    // The colour follows the phase and how the last run ended (the style sheet); the words say the same.
    if (tile.root.dataset.phase !== view.phase) tile.root.dataset.phase = view.phase || '';
    if (view.last_outcome !== undefined) tile.root.dataset.last = view.last_complete ? 'complete' : 'incomplete';
    else delete tile.root.dataset.last;
    speak(tile);
  }

  function showFile(state) {
    const file = document.getElementById('file');
    file.hidden = !state.file;
    if (!state.file) return;
    setText(document.getElementById('file-name'), state.file.name || '');
    setText(document.getElementById('file-sha'), state.file.sha256 || '');
    setText(document.getElementById('file-pages'), String(state.file.page_count ?? ''));
    const versions = (id, values, on) => {
      const node = document.getElementById(id);
      setText(node, on ? (values || []).join(', ') : 'Version check is cancelled');
      node.classList.toggle('off', !on);
    };
    versions('file-hardware', state.file.hardware, state.hardware_check !== false);
    versions('file-software', state.file.software, state.software_check !== false);
  }

  function showState(state) {
    documentId = state.last_event_id ?? 0;
    showFile(state);
    setText(batch, state.batch === 'none' || !state.batch ? 'Waiting for a batch'
                                                           : `Batch ${state.station_run} ${state.batch}`);
    const now = performance.now();
    const named = new Set((state.slots || []).map((view) => view.slot));
    // A new batch, or another station at the same address, has slots of its own.
    for (const [name, tile] of tiles) {
      if (!named.has(name)) {
        tile.root.remove();
        tiles.delete(name);
      }
    }
    empty.hidden = tiles.size > 0 || named.size > 0;
    for (const view of state.slots || []) {
      const tile = tileFor(view.slot);
      // Pages an event told after the document was taken are newer than the document's.
      if (tile.pageId > documentId) {
        view.page = tile.view.page;
        view.page_count = tile.view.page_count;
      }
      tile.view = view;
      tile.arrived = now;
      showTile(tile);
    }
    const count = `complete ${state.complete ?? 0}   incomplete ${state.incomplete ?? 0}`;
    setText(counters, count);
    setLabel(counters, count);
    if (documentId >= changeId) {
      readsAgain = 0;
    } else if (readsAgain < kReadsAgain) {
      readsAgain += 1;
      readSoon(kReadAgain);
    }
  }

  function showEvent(id, event) {
    if (event.slot && event.event !== 'no_port_matches' && event.page !== undefined) {
      const tile = tileFor(event.slot);
      if (id > tile.pageId) {
        tile.pageId = id;
        tile.view.page = event.page;
        tile.view.page_count = event.page_count;
        showPages(tile, event.page, event.page_count);
        speak(tile);
      }
    }
    if (event.event !== 'progress') {
      changeId = Math.max(changeId, id);
      readsAgain = 0;
      readSoon(kReadDelay);
    }
  }

  function readSoon(wait) {
    if (!readTimer) {
      readTimer = setTimeout(() => {
        readTimer = 0;
        readState();
      }, wait);
    }
  }

  // Reads the state document and shows it: true when it could.
  async function readState() {
    if (reading) {
      readAgain = true;
      return false;
    }
    reading = true;
    try {
      const answer = await fetch(kStation, {cache: 'no-store'});
      if (!answer.ok) throw new Error(`it answered ${answer.status}`);
      showState(await answer.json());
      return true;
    } catch (error) {
      showLink(`The station's state cannot be read: ${error.message}`, true);
      return false;
    } finally {
      reading = false;
      if (readAgain) {
        readAgain = false;
        readSoon(kReadDelay);
      }
    }
  }

  function showLink(text, down) {
    setText(link, text);
    link.classList.toggle('down', down);
  }

  // The document first, then the stream from the event the document holds on, so that nothing that
  // happened between the two is missed.
  async function start() {
    const read = await readState();
    connect(read ? documentId : -1);
  }

  function connect(after) {
    source = new EventSource(after >= 0 ? `${kEvents}?last_event_id=${after}` : kEvents);
    let fresh = after >= 0;
    source.onopen = () => {
      retries = 0;
      showLink('Live', false);
      if (fresh) {
        fresh = false;
        return;
      }
      // The browser opened the stream again by itself: the ids go on from where it left off, or start
      // again with another run of the station; what the document says now is the base either way, and
      // what happened while the stream was away is in it.
      changeId = 0;
      for (const tile of tiles.values()) tile.pageId = 0;
      readState();
    };
    source.onmessage = (message) => {
      let event = null;
      try {
        event = JSON.parse(message.data);
      } catch (error) {
        showLink(`The station sent an event that cannot be read: ${error.message}`, true);
        return;
      }
      showEvent(Number(message.lastEventId) || 0, event);
    };
    // Events were lost for this page (it fell behind, or came back too late): the document tells where
    // the station stands now.
    source.addEventListener('missed', () => readState());
    source.onerror = () => {
      if (source.readyState !== EventSource.CLOSED) {
        showLink('Connection to the station lost: reconnecting', true);
        return;
      }
      // The browser gives up on a stream the station refused: open it again after a while.
      const wait = kRetryWaits[Math.min(retries, kRetryWaits.length - 1)];
      retries += 1;
      showLink(`Connection to the station lost: trying again in ${wait / 1000} s`, true);
      setTimeout(start, wait);
    };
  }

  setInterval(() => {
    for (const tile of tiles.values()) {
      if (tile.view.running) showTime(tile);
    }
  }, 1000);
  start();
})();
