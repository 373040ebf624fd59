// Our side of the embedded citeproc-js: the entry points the C++ engine calls.
// Each takes and returns JSON text so that nothing but strings crosses over.

var varoLocaleCache = {};

// The processor draws citation ids from Math.random; a fixed sequence makes
// the same input give the same output on every run.
var varoSeed = 1;
Math.random = function () {
  varoSeed = (varoSeed * 48271) % 2147483647;
  return varoSeed / 2147483647;
};

// A locale without a file answers false: the processor then keeps the terms
// of its fallback (en-US) and the style's own, where undefined stops it.
function varoRetrieveLocale(lang) {
  if (!(lang in varoLocaleCache)) {
    var text = varoReadLocale(lang);
    varoLocaleCache[lang] = text === undefined ? false : text;
  }
  return varoLocaleCache[lang];
}

function varoSys(items) {
  return {
    retrieveLocale: varoRetrieveLocale,
    retrieveItem: function (id) {
      return items[id];
    }
  };
}

var varoNameVars = {};
var varoDateVars = {};
(function () {
  var n = ["author", "chair", "collection-editor", "compiler", "composer", "container-author", "contributor",
           "curator", "director", "editor", "editorial-director", "editor-translator", "executive-producer",
           "guest", "host", "illustrator", "interviewer", "narrator", "organizer", "original-author", "performer",
           "producer", "recipient", "reviewed-author", "script-writer", "series-creator", "translator"];
  for (var i = 0; i < n.length; i++) varoNameVars[n[i]] = true;
  var d = ["accessed", "available-date", "event-date", "issued", "original-date", "submitted"];
  for (var j = 0; j < d.length; j++) varoDateVars[d[j]] = true;
})();

// Brackets every rendered names and date variable with private-use markers
// (U+E030 kind variables U+E031 text U+E032) that the C++ side reads.
function varoVariableWrapper(params, prePunct, str, postPunct) {
  var vars = params.variableNames || [];
  var kind = null;
  for (var i = 0; i < vars.length; i++) {
    if (varoNameVars[vars[i]]) kind = "N";
    else if (varoDateVars[vars[i]] && !kind) kind = "D";
  }
  if (!kind) return prePunct + str + postPunct;
  return prePunct + "\ue030" + kind + vars.join(",") + "\ue031" + str + "\ue032" + postPunct;
}

// Runs one processor test the way the test suite's own runner does: feed the
// items, build the citations (plain clusters or a sequence of clusters with
// positions), then the bibliography when the mode asks for it.
function varoSuiteRun(testText) {
  var t = JSON.parse(testText);
  varoSeed = 1;
  var items = {};
  var ids = [];
  for (var i = 0; i < t.input.length; i++) {
    var it = t.input[i];
    items[it.id] = it;
    ids.push(it.id);
  }
  var engine = new CSL.Engine(varoSys(items), t.csl);
  var nosort = t.mode === "bibliography-nosort";
  if (t.bibentries) {
    for (var b = 0; b < t.bibentries.length; b++) engine.updateItems(t.bibentries[b], nosort);
  } else if (!t.citations) {
    engine.updateItems(ids, nosort);
  }
  var citationItems = t.citation_items;
  if (!citationItems && !t.citations) {
    var all = [];
    for (var r = 0; r < engine.registry.reflist.length; r++) all.push({ id: engine.registry.reflist[r].id });
    citationItems = [all];
  }
  var out = [];
  var result = null;
  if (citationItems) {
    for (var c = 0; c < citationItems.length; c++) out.push(engine.makeCitationCluster(citationItems[c]));
  } else if (t.citations) {
    for (var k = 0; k < t.citations.length - 1; k++) {
      var cit = t.citations[k];
      engine.processCitationCluster(cit[0], cit[1], cit[2]);
    }
    var last = t.citations[t.citations.length - 1];
    result = engine.processCitationCluster(last[0], last[1], last[2])[1];
    var indexMap = {};
    for (var p = 0; p < result.length; p++) indexMap["" + result[p][0]] = p;
    var byIndex = engine.registry.citationreg.citationByIndex;
    for (var pos = 0; pos < byIndex.length; pos++) {
      if (("" + pos) in indexMap) {
        out.push(">>[" + pos + "] " + result[indexMap["" + pos]][1]);
      } else {
        out.push("..[" + pos + "] " + engine.process_CitationCluster.call(engine, byIndex[pos].sortedItems));
      }
    }
  }
  var text = out.join("\n");
  if (t.mode === "bibliography" || t.mode === "bibliography-nosort") {
    var bib = t.bibsection ? engine.makeBibliography(t.bibsection) : engine.makeBibliography();
    text = bib[0].bibstart + bib[1].join("") + bib[0].bibend;
  }
  return JSON.stringify({ output: text });
}

// Building a processor for a large style costs a good part of a short run, so
// processors are kept per style and locale and reset between runs.
var varoEngines = [];
var varoEngineLimit = 4;

function varoEngineFor(q) {
  var key = (q.locale || "") + "\n" + q.styleKey;
  for (var i = 0; i < varoEngines.length; i++) {
    if (varoEngines[i].key === key) {
      var hit = varoEngines.splice(i, 1)[0];
      varoEngines.unshift(hit);
      return hit;
    }
  }
  var slot = { key: key, items: {} };
  var sys = varoSys(slot.items);
  sys.retrieveItem = function (id) {
    return slot.items[id];
  };
  sys.variableWrapper = varoVariableWrapper;
  slot.engine = q.locale ? new CSL.Engine(sys, q.style, q.locale, true) : new CSL.Engine(sys, q.style);
  slot.engine.opt.development_extensions.wrap_url_and_doi = true;
  varoEngines.unshift(slot);
  if (varoEngines.length > varoEngineLimit) varoEngines.pop();
  return slot;
}

// Formats a library: one citation per cited key (numbered in that order), the
// uncited items as hidden entries when asked, then the bibliography.
function varoFormat(requestText) {
  var q = JSON.parse(requestText);
  varoSeed = 1;
  var slot = varoEngineFor(q);
  var engine = slot.engine;
  // Forget the previous run's items before this run's are known.
  engine.updateItems([]);
  engine.updateUncitedItems([]);
  for (var old in slot.items) delete slot.items[old];
  for (var i = 0; i < q.items.length; i++) slot.items[q.items[i].id] = q.items[i];
  var seen = {};
  var cited = [];
  for (var k = 0; k < q.cited.length; k++) {
    if (!seen[q.cited[k]]) {
      seen[q.cited[k]] = true;
      cited.push(q.cited[k]);
    }
  }
  engine.updateItems(cited);
  if (q.all) {
    var rest = [];
    for (var j = 0; j < q.items.length; j++) if (!seen[q.items[j].id]) rest.push(q.items[j].id);
    if (rest.length) engine.updateUncitedItems(rest);
  }
  // With q.part ({index, count}) this run makes one contiguous share of the
  // citations and of the sorted bibliography; the caller joins the shares of
  // all parts in order. Each part registers every item, so sorting and
  // disambiguation see the whole library and the shares join seamlessly.
  var part = q.part || { index: 0, count: 1 };
  function share(n) {
    return [Math.floor((n * part.index) / part.count), Math.floor((n * (part.index + 1)) / part.count)];
  }
  var cites = [];
  if (q.citations !== false) {
    var cr = share(q.cited.length);
    for (var c = cr[0]; c < cr[1]; c++) cites.push(engine.makeCitationCluster([{ id: q.cited[c] }]));
  }
  var bib = [];
  if (q.bibliography) {
    var section;
    if (part.count > 1) {
      var sorted = engine.registry.getSortedIds();
      var br = share(sorted.length);
      section = br[1] > br[0] ? { page_start: br[0] === 0 ? true : sorted[br[0] - 1], page_length: br[1] - br[0] } : null;
    }
    var made = section === null ? null : engine.makeBibliography(section);
    if (made) {
      for (var e = 0; e < made[1].length; e++) bib.push({ id: "" + made[0].entry_ids[e][0], html: made[1][e] });
    }
  }
  return JSON.stringify({ citations: cites, bibliography: bib });
}
