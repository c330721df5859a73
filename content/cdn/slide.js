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
