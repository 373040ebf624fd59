// Runs before citeproc-js is loaded: puts right what the interpreter's
// built-ins do differently from the engines citeproc-js is written for.
//
// Duktape's Array.prototype.sort is a quicksort whose pivot comes from the
// interpreter's own random generator, seeded from the clock when the heap is
// made. citeproc-js sorts citations, bibliography entries and name tokens with
// comparators that return 0 for items that are not the same (equal sort keys,
// same author and year before the year suffix is assigned), and relies on the
// stable sort every browser and Node have. With an unstable, randomly pivoted
// sort the order of such items, and so the year suffixes, collapsing and
// disambiguation built on it, changed from one run to the next. This merge
// sort is stable and uses no randomness; it keeps the rules of the built-in
// one: undefined values go last, holes after them, no comparator compares the
// values as strings.
(function () {
  function lessOrEqual(cmp, a, b) {
    if (cmp !== undefined) {
      var v = +cmp(a, b);
      return !(v > 0);
    }
    var sa = String(a);
    var sb = String(b);
    return sa <= sb;
  }

  // Sorts a[lo, hi) stably, using tmp (same length) as scratch.
  function mergeSort(a, tmp, lo, hi, cmp) {
    var n = hi - lo;
    var i, j, k;
    if (n <= 10) {
      for (i = lo + 1; i < hi; i++) {
        var x = a[i];
        for (j = i; j > lo && !lessOrEqual(cmp, a[j - 1], x); j--) a[j] = a[j - 1];
        a[j] = x;
      }
      return;
    }
    var mid = lo + (n >> 1);
    mergeSort(a, tmp, lo, mid, cmp);
    mergeSort(a, tmp, mid, hi, cmp);
    // Already in order: the common case for lists sorted twice.
    if (lessOrEqual(cmp, a[mid - 1], a[mid])) return;
    for (k = lo; k < hi; k++) tmp[k] = a[k];
    i = lo;
    j = mid;
    for (k = lo; k < hi; k++) {
      if (i < mid && (j >= hi || lessOrEqual(cmp, tmp[i], tmp[j]))) a[k] = tmp[i++];
      else a[k] = tmp[j++];
    }
  }

  function stableSort(comparefn) {
    if (comparefn !== undefined && typeof comparefn !== "function") {
      throw new TypeError("Array.prototype.sort: comparator is not a function");
    }
    var obj = Object(this);
    var len = obj.length >>> 0;
    var values = [];
    var undefs = 0;
    for (var i = 0; i < len; i++) {
      if (i in obj) {
        var v = obj[i];
        if (v === undefined) undefs++;
        else values.push(v);
      }
    }
    var cmp = comparefn === undefined ? undefined : function (a, b) {
      return comparefn.call(undefined, a, b);
    };
    mergeSort(values, new Array(values.length), 0, values.length, cmp);
    var n = values.length;
    for (var w = 0; w < n; w++) obj[w] = values[w];
    for (var u = 0; u < undefs; u++) obj[n + u] = undefined;
    for (var d = n + undefs; d < len; d++) delete obj[d];
    return obj;
  }

  Object.defineProperty(Array.prototype, "sort", {
    value: stableSort,
    writable: true,
    enumerable: false,
    configurable: true
  });
})();

// Duktape's toLocaleUpperCase and toLocaleLowerCase ignore the locale, so
// Turkish and Azerbaijani text lost its dotted capital I ("ic" became "IC",
// not "İC") when a style changes the case of an item in those languages.
(function () {
  "use strict";
  var upper = String.prototype.toUpperCase;
  var lower = String.prototype.toLowerCase;

  function dottedI(locales) {
    var tag = Object.prototype.toString.call(locales) === "[object Array]" ? locales[0] : locales;
    if (tag === undefined || tag === null) return false;
    var lang = String(tag).toLowerCase().split(/[-_]/)[0];
    return lang === "tr" || lang === "az";
  }

  function text(self, name) {
    if (self === undefined || self === null) throw new TypeError("String.prototype." + name + " called on " + self);
    return String(self);
  }

  function define(name, fn) {
    Object.defineProperty(String.prototype, name, {value: fn, writable: true, enumerable: false, configurable: true});
  }

  define("toLocaleUpperCase", function (locales) {
    var s = text(this, "toLocaleUpperCase");
    if (dottedI(locales)) s = s.replace(/i/g, "\u0130");
    return upper.call(s);
  });
  define("toLocaleLowerCase", function (locales) {
    var s = text(this, "toLocaleLowerCase");
    if (dottedI(locales)) s = s.replace(/\u0130/g, "i").replace(/I/g, "\u0131");
    return lower.call(s);
  });
})();

// Duktape's localeCompare compares UTF-16 code units and ignores the options
// citeproc-js sorts with ({sensitivity: "base", ignorePunctuation: true,
// numeric: true}). Its sort keys join name parts and names with a separator
// it picks by asking whether "dale|" sorts before "daleb"; the code-unit
// answer made it "@", which then sorted after letters, so "Doe, John" came
// after "Doe, John, Roe, Jane" and "Dalebout" before "Dale". Here, as in the
// collation the processor expects: spaces and punctuation sort before
// symbols, symbols before digits and letters; with the options, spaces and
// punctuation are skipped, case is folded and runs of digits compare by
// value. Characters of one class keep the code-unit order, so Chinese keeps
// its current order. Strings compare equal only when they are the same,
// unless the options say otherwise.
(function () {
  "use strict";
  // Spaces and punctuation (class 0), then symbols (class 1).
  var spacePunct = [[9, 13], [32, 35], [37, 42], [44, 47], [58, 59], [63, 64], [91, 93], [95, 95], [123, 123],
                    [125, 125], [0xa0, 0xa1], [0xa7, 0xa7], [0xab, 0xab], [0xb6, 0xb7], [0xbb, 0xbb], [0xbf, 0xbf],
                    [0x2000, 0x200a], [0x2010, 0x2029], [0x202f, 0x2043], [0x2045, 0x2051], [0x2053, 0x205f],
                    [0x3000, 0x3003], [0x3008, 0x3011], [0x3014, 0x301f], [0x30fb, 0x30fb], [0xff01, 0xff03],
                    [0xff05, 0xff0a], [0xff0c, 0xff0f], [0xff1a, 0xff1b], [0xff1f, 0xff20], [0xff3b, 0xff3d],
                    [0xff3f, 0xff3f], [0xff5b, 0xff5b], [0xff5d, 0xff5d], [0xff5f, 0xff65]];
  var symbols = [[36, 36], [43, 43], [60, 62], [94, 94], [96, 96], [124, 124], [126, 126], [0xa2, 0xa6],
                 [0xa8, 0xa9], [0xac, 0xac], [0xae, 0xb1], [0xb4, 0xb4], [0xb8, 0xb8], [0xd7, 0xd7], [0xf7, 0xf7]];

  function inRanges(ranges, c) {
    for (var i = 0; i < ranges.length; i++) {
      if (c < ranges[i][0]) return false;
      if (c <= ranges[i][1]) return true;
    }
    return false;
  }

  function hex(c) {
    return "\\u" + ("000" + c.toString(16)).slice(-4);
  }
  var ignorableText = "[";
  for (var r = 0; r < spacePunct.length; r++) ignorableText += hex(spacePunct[r][0]) + "-" + hex(spacePunct[r][1]);
  var ignorable = new RegExp(ignorableText + "]", "g");

  function rank(c) {
    if (c < 128 && ((c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122))) return 2;
    if (inRanges(spacePunct, c)) return 0;
    if (inRanges(symbols, c)) return 1;
    return 2;
  }

  function isDigit(c) {
    return c >= 48 && c <= 57;
  }

  function compare(a, b, numeric) {
    var i = 0;
    var j = 0;
    while (i < a.length && j < b.length) {
      var ca = a.charCodeAt(i);
      var cb = b.charCodeAt(j);
      if (numeric && isDigit(ca) && isDigit(cb)) {
        var si = i;
        var sj = j;
        while (i < a.length && isDigit(a.charCodeAt(i))) i++;
        while (j < b.length && isDigit(b.charCodeAt(j))) j++;
        var ra = a.slice(si, i).replace(/^0+/, "");
        var rb = b.slice(sj, j).replace(/^0+/, "");
        if (ra.length !== rb.length) return ra.length < rb.length ? -1 : 1;
        if (ra !== rb) return ra < rb ? -1 : 1;
        continue;
      }
      if (ca !== cb) {
        var ka = rank(ca);
        var kb = rank(cb);
        if (ka !== kb) return ka < kb ? -1 : 1;
        return ca < cb ? -1 : 1;
      }
      i++;
      j++;
    }
    if (i < a.length) return 1;
    if (j < b.length) return -1;
    return 0;
  }

  Object.defineProperty(String.prototype, "localeCompare", {
    value: function (that, locales, options) {
      if (this === undefined || this === null) throw new TypeError("String.prototype.localeCompare called on " + this);
      var a = String(this);
      var b = String(that);
      var o = options === undefined || options === null ? {} : Object(options);
      if (o.ignorePunctuation) {
        a = a.replace(ignorable, "");
        b = b.replace(ignorable, "");
      }
      if (o.sensitivity === "base" || o.sensitivity === "accent") {
        a = a.toLowerCase();
        b = b.toLowerCase();
      }
      return compare(a, b, !!o.numeric);
    },
    writable: true,
    enumerable: false,
    configurable: true
  });
})();
