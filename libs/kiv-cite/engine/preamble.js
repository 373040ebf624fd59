// Runs before citeproc-js is loaded.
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
