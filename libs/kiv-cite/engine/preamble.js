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
