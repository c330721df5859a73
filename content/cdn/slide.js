// Opens the side menu to 400px and pushes the content area aside by as much,
// or closes both back to 0px; custom.css animates the change.
function toggleNav() {
  var nav = document.getElementById("mySidenav");
  var main = document.getElementById("main");
  if (nav.style.width === "400px") {
    nav.style.width = "0px";
    main.style.marginLeft = "0px";
  } else {
    nav.style.width = "400px";
    main.style.marginLeft = "400px";
  }
}

// The pages carry no inline scripts (the content security policy forbids
// them), so their elements are wired up here, through the document, which
// also reaches elements that htmx swaps in later.

// The menu icon opens and closes the side menu.
document.addEventListener("click", function (event) {
  if (event.target.closest && event.target.closest("[data-toggle-nav]")) toggleNav();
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
