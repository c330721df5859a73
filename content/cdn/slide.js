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
