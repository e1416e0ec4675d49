// The catalogue's script: a window onto the library that costs the same at
// ten chips as at a hundred thousand. The page carries the first cards
// inline; everything else arrives as data shards (plain scripts next to the
// page, since file:// forbids fetch) and becomes cards only while on screen.
// Chip text reaches the document through textContent and attribute setters;
// card markup comes pre-escaped from the same writer as the inline cards.
(function () {
  'use strict';
  var cfg = JSON.parse(document.getElementById('catalogue-config').textContent);
  var main = document.getElementById('cards');
  var inline = Array.prototype.slice.call(main.querySelectorAll('#cards > article'));
  var search = document.getElementById('q');
  var shown = document.getElementById('shown');
  var detail = document.getElementById('detail');
  var radios = Array.prototype.slice.call(document.querySelectorAll('input[name=state]'));
  var bits = { complete: 1, pending: 2, failed: 4, stale: 8, findings: 16 };

  // Shards: "d" holds card markup and detail data, "k" names, search keys and
  // states. A "d" shard is kept only while recently used (the cards made from
  // it live on as elements); a "k" shard is turned into a few flat strings on
  // arrival, so the index holds no object per chip.
  // A shard that cannot be loaded (missing, unreadable, cut short) is lost
  // for the page's life: whoever waits for it is answered with null, and
  // the status line names it, so nothing waits for it forever.
  var cards = new Map(), index = [], waiting = { d: {}, k: {} }, lost = { d: [], k: [] }, keptCards = 8;
  window.vellixShard = function (kind, n, payload) {
    var value;
    if (kind === 'd' && !cards.has(n)) {
      value = payload;
      cards.set(n, payload);
      if (cards.size > keptCards) {
        var old = [];
        cards.forEach(function (v, m) { if (old.length < cards.size - keptCards) old.push(m); });
        old.forEach(function (m) { cards.delete(m); });
      }
    } else if (kind === 'k' && !index[n]) {
      value = index[n] = indexed(n, payload);
    } else {
      return;
    }
    var cbs = waiting[kind][n] || [];
    delete waiting[kind][n];
    cbs.forEach(function (cb) { cb(value); });
  };
  function shard(kind, n, cb) {
    var got = kind === 'd' ? cards.get(n) : index[n];
    if (got) {
      if (kind === 'd') { cards.delete(n); cards.set(n, got); }  // the most recently used last
      cb(got);
      return;
    }
    if (lost[kind].indexOf(n) >= 0) { cb(null); return; }
    if (waiting[kind][n]) { waiting[kind][n].push(cb); return; }
    waiting[kind][n] = [cb];
    var s = document.createElement('script');
    s.src = cfg.dir + kind + n + '.js';
    s.async = true;
    // Runs after the shard's own script: one that loaded has answered by then.
    s.onload = s.onerror = function () {
      s.remove();
      var cbs = waiting[kind][n];
      if (!cbs) return;
      delete waiting[kind][n];
      lost[kind].push(n);
      say();
      cbs.forEach(function (cb) { cb(null); });
    };
    document.head.appendChild(s);
  }

  // One index shard: its chips' keys on one lower-case line each, so one
  // native indexOf walks straight from match to match; `at` holds where each
  // key starts (found after lower-casing, which may change lengths).
  function indexed(n, s) {
    var count = s.s.length, hay = s.k.toLowerCase() + '\n';
    var at = new Int32Array(count + 1);
    for (var j = 1, p = -1; j <= count; j++) { p = hay.indexOf('\n', p + 1); at[j] = p + 1; }
    // Every shard but the last holds the same number of chips.
    var base = n === cfg.keyShards - 1 ? cfg.total - count : n * count;
    return { base: base, count: count, hay: hay, at: at, states: s.s, names: '\0' + s.n + '\0' };
  }
  function keyAt(ix, pos) {  // the key of `ix` that holds position `pos`
    var lo = 0, hi = ix.count - 1;
    while (lo < hi) {
      var mid = (lo + hi + 1) >> 1;
      if (ix.at[mid] <= pos) lo = mid; else hi = mid - 1;
    }
    return lo;
  }
  // The chip called `name` (-1 if none), shard by shard in order.
  function lookup(name, cb, n) {
    n = n || 0;
    if (n >= cfg.keyShards || name.indexOf('\0') >= 0) { cb(-1); return; }
    shard('k', n, function (ix) {
      if (!ix) { lookup(name, cb, n + 1); return; }
      var p = ix.names.indexOf('\0' + name + '\0');
      if (p < 0) { lookup(name, cb, n + 1); return; }
      var j = 0;
      for (var q = ix.names.indexOf('\0', 1); q <= p; q = ix.names.indexOf('\0', q + 1)) j++;
      cb(ix.base + j);
    });
  }

  // What is shown: every chip (list null) or the matches found so far.
  var list = null, count = cfg.total, searching = false, job = 0;
  function wanted() {
    for (var i = 0; i < radios.length; i++) if (radios[i].checked) return radios[i].value;
    return 'all';
  }
  var note = '';  // why the last anchor could not be opened
  function say() {
    var text = count + (searching ? '+' : '') + ' of ' + cfg.total + ' chips shown';
    var parts = lost.k.map(function (n) { return 'search index ' + cfg.dir + 'k' + n + '.js'; })
      .concat(lost.d.map(function (n) { return 'card data ' + cfg.dir + 'd' + n + '.js'; }));
    if (parts.length) {
      text += '. Part of this catalogue could not be loaded (' + parts.join(', ') +
        '), and the chips in it are left out. Write the catalogue again (vellix catalogue).';
    }
    shown.textContent = text + (note ? ' ' + note : '');
  }
  function apply() {
    var words = search.value.toLowerCase().split(/\s+/).filter(Boolean);
    var want = wanted();
    var my = ++job;
    if (!words.length && want === 'all') {
      list = null; count = cfg.total; searching = false;
      say(); render(true);
      return;
    }
    searching = true;
    run(my, words, bits[want] || 0);
  }
  // Matches are collected shard by shard in slices of a few milliseconds:
  // the first screen of them shows as soon as it is found, while later index
  // shards are still arriving; the rest (and the count) follow.
  function run(my, words, bit) {
    list = []; count = 0;
    loadIndex();
    words.sort(function (a, b) { return b.length - a.length; });
    var first = words[0], n = 0, pos = 0, next = 0, fresh = true;
    function fits(ix, j) {
      if (bit && !((ix.states.charCodeAt(j) - 64) & bit)) return false;
      if (words.length < 2) return true;
      var key = ix.hay.slice(ix.at[j], ix.at[j + 1]);
      for (var w = 1; w < words.length; w++) if (key.indexOf(words[w]) < 0) return false;
      return true;
    }
    // Scans shard `ix` from where the last slice left it; true once it is done.
    function scan(ix, until) {
      for (var step = 0; ; step++) {
        if ((step & 63) === 63 && performance.now() >= until) return false;
        var j;
        if (first === undefined) {
          if (next >= ix.count) return true;
          j = next++;
        } else {
          pos = ix.hay.indexOf(first, pos);
          if (pos < 0) return true;
          j = keyAt(ix, pos);
          pos = ix.at[j + 1];
        }
        if (fits(ix, j)) list.push(ix.base + j);
      }
    }
    function show() {
      count = list.length;
      say(); render(fresh);
      fresh = false;
    }
    function slice() {
      if (my !== job) return;
      var until = performance.now() + 8;
      while (n < cfg.keyShards) {
        if (!index[n] && lost.k.indexOf(n) >= 0) { n++; pos = 0; next = 0; continue; }
        if (!index[n]) {
          show();
          shard('k', n, slice);
          return;
        }
        if (!scan(index[n], until)) break;
        n++; pos = 0; next = 0;
      }
      if (n >= cfg.keyShards) searching = false;
      show();
      if (searching) setTimeout(slice, 0);
    }
    slice();
  }
  var queued = false;
  function schedule() {
    if (!queued) { queued = true; requestAnimationFrame(function () { queued = false; apply(); }); }
  }
  search.addEventListener('input', schedule);
  radios.forEach(function (r) { r.addEventListener('change', schedule); });

  // Every index shard asked for at once (each is indexed as it arrives, in
  // any order); `then` runs once all have answered.
  function loadIndex(then) {
    var left = 1;
    function one() { if (--left === 0 && then) then(); }
    for (var n = 0; n < cfg.keyShards; n++) {
      if (!index[n]) { left++; shard('k', n, one); }
    }
    one();
  }

  // The virtual grid: cards are laid out by hand at fixed heights, and only
  // those within a screen of the window exist. Those in the window are made
  // at once; the others (so that scrolling finds them ready) one at a time,
  // each once the thumbnails before it are in, since one symbol picture can
  // hold the page for tens of milliseconds and a search or a scroll should
  // never wait behind a screenful of them.
  var mounted = new Map(), cols = 1, cardW = 300, rowH = 440, gap = 16, pad = 16;
  var spare = 0, pending = new Set(), indexIn = false, widening = false;
  function measure() {
    var cs = getComputedStyle(main);
    gap = parseFloat(cs.getPropertyValue('--gap')) || 16;
    pad = parseFloat(cs.paddingLeft) || 0;
    var min = parseFloat(cs.getPropertyValue('--card-min')) || 300;
    var w = main.clientWidth - 2 * pad;
    cols = Math.max(1, Math.floor((w + gap) / (min + gap)));
    cardW = (w - (cols - 1) * gap) / cols;
    rowH = (parseFloat(cs.getPropertyValue('--card-h')) || 424) + gap;
  }
  function cardFor(i, record) {
    if (i < inline.length) return inline[i];
    var t = document.createElement('template');
    t.innerHTML = record.h;
    return t.content.firstElementChild;
  }
  function place(el, p) {
    el.style.top = (pad + Math.floor(p / cols) * rowH) + 'px';
    el.style.left = (pad + (p % cols) * (cardW + gap)) + 'px';
    el.style.width = cardW + 'px';
  }
  function render(reset) {
    if (!main.classList.contains('v')) {
      // The inline cards leave the flow; they come back placed, when in view.
      inline.forEach(function (el) { el.remove(); });
      main.classList.add('v');
      measure();
    }
    var n = list ? list.length : cfg.total;
    main.style.height = (2 * pad + Math.ceil(n / cols) * rowH) + 'px';
    var top = main.getBoundingClientRect().top;
    var rows = function (a, b) {  // the positions in rows from a to b pixels down
      return [Math.min(n, Math.max(0, Math.floor(a / rowH)) * cols), Math.min(n, Math.ceil(b / rowH) * cols)];
    };
    var view = rows(-top, -top + innerHeight), near = rows(-top - innerHeight, -top + 2 * innerHeight);
    var at = function (p) { return list ? list[p] : p; };
    var want = new Map(), p;
    for (p = view[0]; p < view[1]; p++) want.set(at(p), p);
    for (p = near[0]; p < near[1]; p++) {
      if (!reset && (mounted.has(at(p)) || pending.has(at(p)))) want.set(at(p), p);
    }
    // The nearest not yet made, below the window first.
    for (p = view[1]; p < near[1] && spare > 0; p++) if (!want.has(at(p))) { want.set(at(p), p); spare--; }
    for (p = view[0] - 1; p >= near[0] && spare > 0; p--) if (!want.has(at(p))) { want.set(at(p), p); spare--; }
    mounted.forEach(function (el, i) {
      if (!want.has(i) || reset) { el.remove(); mounted.delete(i); }
    });
    want.forEach(function (p, i) {
      if (mounted.has(i)) { place(mounted.get(i), p); return; }
      if (i < inline.length) { mount(i, p, null); return; }
      var per = cfg.perShard, asked = list;
      pending.add(i);
      // Matches are only ever appended, so the position holds while the list does.
      shard('d', Math.floor(i / per), function (s) {
        pending.delete(i);
        if (!s || asked !== list || mounted.has(i)) return;
        mount(i, p, s.c[i % per]);
      });
    });
    widen();
  }
  function widen() {
    if (widening || !indexIn) return;
    widening = true;
    (function step() {
      if (pending.size) { requestAnimationFrame(step); return; }
      spare = 1;
      render(false);
      var made = spare === 0;
      spare = 0;
      if (made) thumbnailsIn(step); else widening = false;
    })();
  }
  function mount(i, p, record) {
    var el = cardFor(i, record);
    el.hidden = false;
    place(el, p);
    mounted.set(i, el);
    main.appendChild(el);
  }
  var scrolled = false;
  addEventListener('scroll', function () {
    if (!scrolled) { scrolled = true; requestAnimationFrame(function () { scrolled = false; render(false); }); }
  }, { passive: true });
  addEventListener('resize', function () { measure(); render(true); });

  // The detail view, from the chip's data shard.
  function node(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function picture(src, alt, caption, title) {
    var f = node('figure');
    if (src) {
      var i = node('img');
      i.src = src;
      i.alt = alt;
      f.appendChild(i);
    } else {
      f.className = 'none';
      f.textContent = 'no ' + alt;
    }
    if (caption) {
      var c = node('figcaption', '', caption);
      if (title) c.title = title;
      f.appendChild(c);
    }
    return f;
  }
  function bytes(n) {
    if (n < 1024) return n + ' B';
    if (n < 1048576) return (n / 1024).toFixed(1) + ' KiB';
    return (n / 1048576).toFixed(1) + ' MiB';
  }
  var opener = null;
  function close() {
    if (detail.hidden) return;
    detail.hidden = true;
    detail.textContent = '';
    document.title = cfg.title;
    if (opener && opener.isConnected) opener.focus({ preventScroll: false });
    opener = null;
  }
  function open(i, chip, t) {
    // File names are text-table entries: "+" and the rest after the MPN, or
    // "=" and a whole name; -1 for a file that is not there.
    var name = function (n) {
      if (n < 0) return '';
      var s = t[n];
      return s.charAt(0) === '+' ? chip.m + s.slice(1) : s.slice(1);
    };
    var url = function (n) { return n < 0 ? '' : chip.u + encodeURIComponent(name(n)); };
    var card = mounted.get(i) || cardFor(i, chip);
    detail.textContent = '';
    var bar = node('div', 'bar');
    var back = node('a', 'back', '\u2190 All chips');
    back.href = '#';
    bar.appendChild(back);
    detail.appendChild(bar);
    var h = node('h2', '', chip.m);
    h.id = 'detail-title';
    h.tabIndex = -1;
    detail.appendChild(h);
    ['.badges', '.desc', '.facts', '.links'].forEach(function (sel) {
      var part = card.querySelector(sel);
      if (part) detail.appendChild(part.cloneNode(true));
    });
    if (chip.e.length) {
      detail.appendChild(node('h3', '', 'Last render failures'));
      var ul = node('ul', 'errs');
      chip.e.forEach(function (e) {
        var li = node('li');
        li.appendChild(node('span', 'what', t[e[0]] + ': ' + e[1]));
        if (e[2] !== e[1]) li.appendChild(node('span', 'cause', 'cause: ' + e[2]));
        var retry = node('span', 'retry', 'retry with ');
        retry.appendChild(node('code', '', e[3]));
        li.appendChild(retry);
        ul.appendChild(li);
      });
      detail.appendChild(ul);
    }
    var ck = chip.k;
    detail.appendChild(node('h3', '', 'Check'));
    var sec = node('div', 'check');
    sec.appendChild(node('p', 'verdict v-' + ck.v, ck.w));
    if (ck.n.length) {
      var fl = node('ul', 'findings');
      ck.n.forEach(function (f) { fl.appendChild(node('li', '', t[f[0]] + ': ' + f[1])); });
      sec.appendChild(fl);
    }
    if (ck.f >= 0) {
      var link = node('a', 'fit-link', name(ck.f));
      link.href = url(ck.f);
      var p = node('p', '', 'fit picture: ');
      p.appendChild(link);
      sec.appendChild(p);
      var fig = node('div', 'big fit');
      fig.appendChild(picture(url(ck.f), 'fit picture', 'footprint with the placed model'));
      sec.appendChild(fig);
    }
    detail.appendChild(sec);
    detail.appendChild(node('h3', '', 'Symbol and footprint'));
    var big = node('div', 'big');
    big.appendChild(picture(url(chip.s), 'symbol', 'symbol'));
    big.appendChild(picture(url(chip.f), 'footprint', 'footprint'));
    detail.appendChild(big);
    detail.appendChild(node('h3', '', '3D views'));
    var views = node('div', 'views');
    chip.v.forEach(function (v) {
      views.appendChild(picture(url(v[2]), '3D view from the ' + t[v[0]], t[v[0]], t[v[1]]));
    });
    detail.appendChild(views);
    detail.appendChild(node('h3', '', 'Files'));
    var table = node('table', 'files'), body = node('tbody');
    chip.files.forEach(function (f) {
      var tr = node('tr'), a = node('a', '', name(f[0])), td = node('td');
      a.href = url(f[0]);
      td.appendChild(a);
      tr.appendChild(td);
      tr.appendChild(node('td', '', bytes(f[1])));
      body.appendChild(tr);
    });
    table.appendChild(body);
    detail.appendChild(table);
    if (chip.c.length) {
      detail.appendChild(node('h3', '', 'Full-fidelity views'));
      var dl = node('dl', 'cmds');
      chip.c.forEach(function (c) {
        dl.appendChild(node('dt', '', t[c[0]] + ' \u2014 ' + t[c[1]]));
        var dd = node('dd');
        dd.appendChild(node('code', '', t[c[2]]));
        dl.appendChild(dd);
      });
      detail.appendChild(dl);
    }
    if (detail.hidden) opener = card.isConnected ? card.querySelector('h2 a') : null;
    detail.hidden = false;
    detail.scrollTop = 0;
    document.title = chip.m + ' \u2014 ' + cfg.title;
    h.focus();
  }
  function unopened(name, why) {
    note = name + ' could not be opened: ' + why + '.';
    say();
    close();
  }
  function show(i, my, name) {
    var per = cfg.perShard;
    shard('d', Math.floor(i / per), function (s) {
      if (my !== routeJob) return;
      if (s) { open(i, s.c[i % per], s.t); return; }
      unopened(name, 'its card data could not be loaded');
    });
  }
  var routeJob = 0;
  function route() {
    var hash = location.hash.slice(1), name = null, my = ++routeJob;
    if (hash) {
      try { name = decodeURIComponent(hash); } catch (e) { name = null; }
    }
    if (note) { note = ''; say(); }
    if (name === null) { close(); return; }
    for (var j = 0; j < inline.length; j++) if (inline[j].id === name) { show(j, my, name); return; }
    lookup(name, function (i) {
      if (my !== routeJob) return;
      if (i >= 0) show(i, my, name);
      else if (lost.k.length) unopened(name, 'it is not in the part of the search index that loaded');
      else close();
    });
  }
  addEventListener('hashchange', route);
  document.addEventListener('keydown', function (ev) {
    if (ev.key === 'Escape' && !detail.hidden) {
      ev.preventDefault();
      location.hash = '';
    } else if (ev.key === '/' && detail.hidden && document.activeElement !== search) {
      ev.preventDefault();
      search.focus();
    }
  });

  // After the next frame (so the cards' text is drawn before their pictures
  // hold the page), `then` once every thumbnail of the cards now made has
  // loaded or failed (or after a while, whatever they do) and the frame that
  // shows them is drawn.
  function afterFrame(then) { requestAnimationFrame(function () { setTimeout(then, 0); }); }
  function thumbnailsIn(then) {
    afterFrame(function () {
      var left = 1, done = false;
      function finish() { if (!done) { done = true; afterFrame(then); } }
      function one() { if (--left === 0) finish(); }
      mounted.forEach(function (el) {
        Array.prototype.forEach.call(el.querySelectorAll('img'), function (img) {
          // A card is made only when its thumbnails are wanted; a lazy one not
          // yet asked for would look loaded.
          img.loading = 'eager';
          if (img.complete) return;
          left++;
          img.addEventListener('load', one);
          img.addEventListener('error', one);
        });
      });
      setTimeout(finish, 3000);
      one();
    });
  }

  // The inline cards' thumbnails wait, hidden, for this script (see the
  // style sheet), so nothing but the first screen's compete with it. Then
  // the whole index, so the first search is quick; then the cards near the
  // window.
  if (search.value || wanted() !== 'all') apply(); else render(true);
  route();
  document.documentElement.setAttribute('data-ready', '');
  if (window.performance && performance.mark) performance.mark('vellix-ready');
  thumbnailsIn(function () {
    loadIndex(function () { indexIn = true; widen(); });
  });
})();
