// The post editor's helpers.
//
// Publication time: the owner picks it in a datetime-local input, in the
// browser's own time zone; the form sends it as publish_at in UTC
// ("2024-06-01T09:05:00Z"), and a stored time is shown back in local time.
// Times elsewhere marked data-local-time are shown in local time too.
//
// Send keeps the post's state (the form's hidden "state"); Publish, Save
// draft and Schedule set it and send.
//
// Unsent text: every change to the form is copied to localStorage under
// "brisel-editor:" and the post's identifier (or "new"). When the same
// editor opens again with a copy that differs from what the server sent,
// the copy is put back and the owner may discard it, which brings back the
// server's text. The copy goes once the server has answered a Send with
// success.
(function () {
  "use strict";

  var PREFIX = "brisel-editor:";
  var FIELDS = ["title", "category", "created", "body"];

  function pad(n) {
    return (n < 10 ? "0" : "") + n;
  }

  // A stored UTC time as the value of a datetime-local input, in local time.
  function toLocalInput(utc) {
    var d = new Date(utc);
    if (!utc || isNaN(d.getTime())) return "";
    return d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate()) + "T" +
           pad(d.getHours()) + ":" + pad(d.getMinutes());
  }

  // A datetime-local value (local time) in UTC, whole seconds.
  function toUtc(local) {
    if (!local) return "";
    var d = new Date(local);
    if (isNaN(d.getTime())) return "";
    return d.toISOString().replace(/\.\d{3}Z$/, "Z");
  }

  function storage() {
    try {
      return window.localStorage;
    } catch (e) {
      return null;  // storage refused: the editor works without a copy
    }
  }

  function keyOf(form) {
    return PREFIX + (form.getAttribute("data-post") || "new");
  }

  function field(form, name) {
    return form.querySelector("[name='" + name + "']");
  }

  function snapshot(form) {
    var copy = {};
    FIELDS.forEach(function (name) {
      var el = field(form, name);
      if (el) copy[name] = el.value;
    });
    var local = form.querySelector("[data-publish-local]");
    if (local) copy.publish_local = local.value;
    return copy;
  }

  function fill(form, copy) {
    FIELDS.forEach(function (name) {
      var el = field(form, name);
      if (el && typeof copy[name] === "string") el.value = copy[name];
    });
    var local = form.querySelector("[data-publish-local]");
    if (local && typeof copy.publish_local === "string") {
      local.value = copy.publish_local;
      syncPublishAt(form);
    }
  }

  function same(a, b) {
    return FIELDS.concat(["publish_local"]).every(function (name) {
      return (a[name] || "") === (b[name] || "");
    });
  }

  function syncPublishAt(form) {
    var local = form.querySelector("[data-publish-local]");
    var hidden = field(form, "publish_at");
    if (local && hidden) hidden.value = toUtc(local.value);
  }

  function save(form) {
    var store = storage();
    if (!store) return;
    var copy = snapshot(form);
    copy.saved_at = new Date().toISOString();
    try {
      store.setItem(keyOf(form), JSON.stringify(copy));
    } catch (e) {
      // full or refused: nothing more to do
    }
  }

  function notice(form) {
    var box = form.parentElement;
    return box ? box.querySelector("[data-editor-restored]") : null;
  }

  function restore(form, original) {
    var store = storage();
    if (!store) return;
    var copy = null;
    try {
      copy = JSON.parse(store.getItem(keyOf(form)) || "null");
    } catch (e) {
      copy = null;
    }
    if (!copy || typeof copy !== "object") return;
    if (same(copy, original)) return;
    fill(form, copy);
    var box = notice(form);
    if (!box) return;
    var at = box.querySelector("[data-restored-at]");
    if (at && copy.saved_at) at.textContent = ", last changed " + new Date(copy.saved_at).toLocaleString();
    box.hidden = false;
    var discard = box.querySelector("[data-discard-copy]");
    if (discard) {
      discard.addEventListener("click", function () {
        store.removeItem(keyOf(form));
        fill(form, original);
        box.hidden = true;
      });
    }
  }

  function setUpEditor(form) {
    if (form.getAttribute("data-editor-ready")) return;
    form.setAttribute("data-editor-ready", "true");
    var local = form.querySelector("[data-publish-local]");
    var hidden = field(form, "publish_at");
    if (local && hidden && hidden.value) local.value = toLocalInput(hidden.value);
    if (local) {
      local.addEventListener("input", function () {
        syncPublishAt(form);
      });
      local.addEventListener("change", function () {
        syncPublishAt(form);
      });
    }
    Array.prototype.forEach.call(form.querySelectorAll("[data-send-as]"), function (button) {
      button.addEventListener("click", function () {
        var state = field(form, "state");
        if (state) state.value = button.getAttribute("data-send-as");
        var shown = form.querySelector("[data-state-shown]");
        if (shown) shown.textContent = button.getAttribute("data-send-as");
        syncPublishAt(form);
        if (form.requestSubmit) {
          form.requestSubmit();
        } else {
          form.dispatchEvent(new Event("submit", {cancelable: true, bubbles: true}));
        }
      });
    });
    var original = snapshot(form);
    restore(form, original);
    form.addEventListener("input", function () {
      save(form);
      // An earlier Send's status no longer speaks of what the form holds.
      var status = form.querySelector("#response");
      if (status) status.textContent = "";
    });
    form.addEventListener("change", function () {
      save(form);
    });
    // Only the form's own request (a Send), not the preview's.
    form.addEventListener("htmx:afterRequest", function (event) {
      if (event.detail.elt !== form || !event.detail.successful) return;
      var store = storage();
      if (store) store.removeItem(keyOf(form));
      var box = notice(form);
      if (box) box.hidden = true;
    });
  }

  function showLocalTimes(root) {
    var times = root.querySelectorAll("time[data-local-time]");
    Array.prototype.forEach.call(times, function (el) {
      var d = new Date(el.getAttribute("datetime"));
      if (!isNaN(d.getTime())) el.textContent = d.toLocaleString();
    });
  }

  function setUp(root) {
    if (!root || !root.querySelectorAll) return;
    var forms = Array.prototype.slice.call(root.querySelectorAll("form[data-editor]"));
    if (root.matches && root.matches("form[data-editor]")) forms.push(root);
    forms.forEach(setUpEditor);
    showLocalTimes(root);
  }

  document.addEventListener("htmx:load", function (event) {
    setUp(event.detail.elt);
  });
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", function () {
      setUp(document);
    });
  } else {
    setUp(document);
  }
})();
