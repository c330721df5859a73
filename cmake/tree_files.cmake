# The content tree compiled into the server: tree name -> source file.
# Our own files live under content/; the web libraries come from
# node_modules (installed from the lockfile), byte for byte as published.
# Every file in content/html/ is embedded, as it stands: the folder is the
# list. Hidden files and editor backups (`~`) are left out.
file(GLOB BRISEL_TREE_HTML CONFIGURE_DEPENDS RELATIVE "${CMAKE_SOURCE_DIR}/content/html"
     "${CMAKE_SOURCE_DIR}/content/html/*")
list(FILTER BRISEL_TREE_HTML EXCLUDE REGEX "^\\.|~$")
list(SORT BRISEL_TREE_HTML)

set(BRISEL_TREE_NAMES "")
set(BRISEL_TREE_SOURCES "")
foreach(f ${BRISEL_TREE_HTML})
  list(APPEND BRISEL_TREE_NAMES "html/${f}")
  list(APPEND BRISEL_TREE_SOURCES "${CMAKE_SOURCE_DIR}/content/html/${f}")
endforeach()

set(_nm "${CMAKE_SOURCE_DIR}/node_modules")
set(_cdn
  "bootstrap.bundle.min.js=${_nm}/bootstrap/dist/js/bootstrap.bundle.min.js"
  "bootstrap.bundle.min.js.map=${_nm}/bootstrap/dist/js/bootstrap.bundle.min.js.map"
  "bootstrap.min.css=${_nm}/bootstrap/dist/css/bootstrap.min.css"
  "bootstrap.min.css.map=${_nm}/bootstrap/dist/css/bootstrap.min.css.map"
  "custom.css=${CMAKE_SOURCE_DIR}/content/cdn/custom.css"
  "editor.js=${CMAKE_SOURCE_DIR}/content/cdn/editor.js"
  "favicon.png=${CMAKE_SOURCE_DIR}/content/cdn/favicon.png"
  "htmx.min.js=${_nm}/htmx.org/dist/htmx.min.js"
  "json-enc.js=${_nm}/htmx.org/dist/ext/json-enc.js"
  "mdb.min.css=${_nm}/mdb-ui-kit/css/mdb.min.css"
  "mdb.min.css.map=${_nm}/mdb-ui-kit/css/mdb.min.css.map"
  "slide.js=${CMAKE_SOURCE_DIR}/content/cdn/slide.js")
foreach(pair ${_cdn})
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${pair}" ${from} -1 src)
  list(APPEND BRISEL_TREE_NAMES "cdn/${name}")
  list(APPEND BRISEL_TREE_SOURCES "${src}")
endforeach()
