# The folders of src/ and which others each one may use: the folders whose
# headers it includes and whose libraries it links. The library targets and
# the include-graph test both follow this one list. A folder that is not
# there yet keeps its place: its target is linked once it exists.
set(FERROVA_FOLDERS
    app web auth upload update http log pages resources text platform)

set(FERROVA_USES_app
    web auth upload update http log pages resources text platform)
set(FERROVA_USES_web auth upload http log pages resources text platform)
set(FERROVA_USES_auth http log pages text platform)
set(FERROVA_USES_upload http log text platform)
set(FERROVA_USES_http text platform)
set(FERROVA_USES_log text platform)
set(FERROVA_USES_update text platform)
set(FERROVA_USES_pages)
set(FERROVA_USES_resources)
set(FERROVA_USES_text platform)
set(FERROVA_USES_platform)
