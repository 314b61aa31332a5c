# The modules in layer order, lowest first: a module may depend on, and
# include from, only the modules listed before it (and itself). The top-level
# CMakeLists.txt adds them in this order; CheckLayers.cmake holds every
# include line of the tree against it.
set(PELLOR_MODULES
  platform/foundation
  platform/text
  platform/dispatch
  platform/network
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
  engine
  measurement/wire
  measurement/foundation
  measurement/engine
  measurement/config
  measurement/reporters
  measurement/interpreter
  measurement/interpreter/binding
  measurement/startup
  # The shell and the screens use each other, so they interleave in layers:
  # remote content and the process context, the screens' view helpers, the
  # shell's secondary screens, the pages, then the launch that joins them.
  shell/content
  screens/helpers
  shell/secondary
  screens
  shell
  app/script
  app
  app/window
)
