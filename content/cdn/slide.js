// The side menu. The toggle button in the navigation bar opens it to 400px
// (never wider than 80% of the window, custom.css) just below the bar, and
// closes it again; on a wide window the content area moves aside by as
// much. The menu also closes after a choice and on Escape. While it is
// closed, custom.css hides it, which also takes its buttons out of the tab
// order.
var MENU_WIDTH = "400px";
var PUSH_MIN_WINDOW = 768;  // narrower windows let the menu lie over the content

function menuParts() {
  return {
    nav: document.getElementById("mySidenav"),
    main: document.getElementById("main"),
    toggle: document.getElementById("dropdownMenuButton"),
    bar: document.getElementById("siteBar"),
  };
}

// Places the menu's top edge at the bottom of the sticky navigation bar.
function placeMenu(parts) {
  if (!parts.nav || !parts.bar) return;
  var bottom = Math.max(0, Math.round(parts.bar.getBoundingClientRect().bottom));
  parts.nav.style.top = bottom + "px";
  parts.nav.style.height = "calc(100% - " + bottom + "px)";
}

function setMenuOpen(open, focusFirst) {
  var parts = menuParts();
  if (!parts.nav || !parts.main) return;
  if (open) placeMenu(parts);
  parts.nav.style.width = open ? MENU_WIDTH : "0px";
  parts.nav.classList.toggle("open", open);
  var push = open && window.innerWidth >= PUSH_MIN_WINDOW;
  parts.main.style.marginLeft = push ? MENU_WIDTH : "0px";
  if (parts.toggle) parts.toggle.setAttribute("aria-expanded", open ? "true" : "false");
  if (open && focusFirst) {
    var first = parts.nav.querySelector("button, a");
    if (first) first.focus();
  }
}

function menuIsOpen() {
  var nav = document.getElementById("mySidenav");
  return !!nav && nav.style.width === MENU_WIDTH;
}

// Opens a closed menu, closes an open one.
function toggleNav() {
  setMenuOpen(!menuIsOpen(), false);
}

document.addEventListener("DOMContentLoaded", function () {
  var parts = menuParts();
  if (parts.nav) {
    parts.nav.addEventListener("click", function (event) {
      if (!event.target.closest("button, a")) return;
      setMenuOpen(false, false);
      // Keyboard users go on from the toggle, just before the new content.
      if (event.detail === 0 && parts.toggle) parts.toggle.focus({ preventScroll: true });
    });
  }
  document.addEventListener("keydown", function (event) {
    if (event.key !== "Escape" || !menuIsOpen()) return;
    setMenuOpen(false, false);
    var toggle = document.getElementById("dropdownMenuButton");
    if (toggle) toggle.focus();
  });
  window.addEventListener("resize", function () {
    if (menuIsOpen()) setMenuOpen(true, false);
  });
});

// The pages carry no inline scripts (the content security policy forbids
// them), so their elements are wired up here, through the document, which
// also reaches elements that htmx swaps in later.

// The menu toggle opens and closes the side menu. A keyboard press (Enter
// or Space) reports no pointer position; it moves the focus into the menu.
document.addEventListener("click", function (event) {
  if (!event.target.closest || !event.target.closest("[data-toggle-nav]")) return;
  setMenuOpen(!menuIsOpen(), event.detail === 0);
});

// An upload form's progress bar follows the bytes sent, never going back.
document.addEventListener("htmx:xhr:progress", function (event) {
  if (!event.detail.lengthComputable) return;
  var bar = event.target.querySelector && event.target.querySelector("#progress");
  if (bar) bar.value = Math.max(bar.value, Math.round(event.detail.loaded * 100 / event.detail.total));
});

// htmx leaves the page alone when an answer's status is 400 or more. Our
// HTML error answers are meant to be read, so they are shown where the
// request asked (or where the server retargeted them); other error answers
// (JSON, empty) still change nothing. A notice of an ended session replaces
// any earlier one, and goes once a later request succeeds.
document.addEventListener("htmx:beforeSwap", function (event) {
  var xhr = event.detail.xhr;
  if (xhr.status < 400) return;
  var type = xhr.getResponseHeader("Content-Type") || "";
  if (type.indexOf("text/html") !== 0) return;
  if (xhr.status === 401) {
    document.querySelectorAll(".session-ended").forEach(function (el) { el.remove(); });
  }
  event.detail.shouldSwap = true;
});

document.addEventListener("htmx:afterRequest", function (event) {
  if (!event.detail.successful) return;
  document.querySelectorAll(".session-ended").forEach(function (el) { el.remove(); });
});

// Answers that htmx does not show (JSON or plain-text refusals such as a
// wrong password or an upload over the limit) are put into words where a
// form asks for them: its data-error-target names the element, and
// data-error-STATUS may give the text for a status; otherwise the JSON
// answer's "Error", or the plain text itself, is shown.
function errorTargetOf(elt) {
  var form = elt && elt.closest ? elt.closest("[data-error-target]") : null;
  if (!form) return null;
  return { form: form, target: document.querySelector(form.getAttribute("data-error-target")) };
}

function answerText(xhr) {
  var own = xhr.responseText || "";
  var type = xhr.getResponseHeader("Content-Type") || "";
  if (type.indexOf("application/json") === 0) {
    try {
      var parsed = JSON.parse(own);
      if (parsed && typeof parsed.Error === "string") return parsed.Error;
    } catch (e) { /* not JSON after all: shown as it is */ }
  }
  if (type.indexOf("text/plain") === 0 && own) return own;
  return "The server answered " + xhr.status + ".";
}

function showError(elt, text) {
  var where = errorTargetOf(elt);
  if (!where || !where.target) return;
  where.target.textContent = text;
  where.target.hidden = false;
  var bar = where.form.querySelector("#progress");
  if (bar) bar.value = 0;
}

document.addEventListener("htmx:responseError", function (event) {
  var xhr = event.detail.xhr;
  var where = errorTargetOf(event.detail.elt);
  if (!where) return;
  showError(event.detail.elt, where.form.getAttribute("data-error-" + xhr.status) || answerText(xhr));
});

document.addEventListener("htmx:sendError", function (event) {
  showError(event.detail.elt, "The server could not be reached; nothing was sent.");
});

document.addEventListener("htmx:beforeRequest", function (event) {
  var where = errorTargetOf(event.detail.elt);
  if (where && where.target) where.target.hidden = true;
});

// A page fetched into the content area names itself in X-Page-Title
// (percent-encoded UTF-8); the tab's title follows it. Answers swapped into
// a smaller target (a panel button, a status line) leave the title alone.
document.addEventListener("htmx:afterSwap", function (event) {
  var target = event.detail.target;
  if (!target || target.id !== "main") return;
  var title = event.detail.xhr && event.detail.xhr.getResponseHeader("X-Page-Title");
  if (!title) return;
  try {
    document.title = decodeURIComponent(title);
  } catch (e) { /* a malformed header changes nothing */ }
});
