# Writes bundle.id: the list of the bundle's files with the SHA-256 of each, so a changed, added or
# removed asset gives another id (the simulator refreshes the card's assets when it changes).
file(GLOB_RECURSE files RELATIVE ${BUNDLE} ${BUNDLE}/apps_assets/*)
list(SORT files)
set(listing "")
foreach(file ${files})
  file(SHA256 ${BUNDLE}/${file} digest)
  string(APPEND listing "${digest} ${file}\n")
endforeach()
file(WRITE ${BUNDLE}/bundle.id.new "${listing}")
file(SHA256 ${BUNDLE}/bundle.id.new id)
file(WRITE ${BUNDLE}/bundle.id "${id}\n${listing}")
file(REMOVE ${BUNDLE}/bundle.id.new)
