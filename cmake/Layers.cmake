# The modules in layer order, lowest first: a module may depend on, and
# include from, only the modules listed before it (and itself). The top-level
# CMakeLists.txt adds them in this order; CheckLayers.cmake holds every
# include line of the tree against it.
set(PELLOR_MODULES
  platform/foundation
  platform/text
  platform/textstack
  platform/dispatch
  platform/network
  platform/httpserver
  platform/preferences
  platform/security
  platform/ui
  platform/material
  platform/textfield
  platform/rating
  platform/onboard
  platform/render
  platform/videoplayer
  platform/math
  platform/charts
  platform/remoteconfig
  platform/appcore
  platform/storekit
  platform/attribution
  measurement/wire
  measurement/foundation
  measurement/engine
  measurement/config
  measurement/reporters
  measurement/interpreter
  measurement/interpreter/binding
  measurement/startup
  # The application: the calculation engine, remote content and the process
  # context, the screens' shared kit, the dialogs, the pages, then the launch
  # that joins them.
  engine
  content
  screenkit
  dialogs
  screens
  shell
  app/script
  app
  app/window
)
