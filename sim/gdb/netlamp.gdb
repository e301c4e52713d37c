# GDB settings for netlamp-sim's GDB server (make debug and .vscode/launch.json load this file).
#
# GDB keeps the registers it has read until the target next stops; a monitor command that resets
# the core does not count as a stop in the remote protocol, so the cache is flushed after every
# monitor command (cheap: GDB reads the registers again in one 'g' packet). With
# `target extended-remote`, `starti` and `run` reset the board too, and GDB sees the reset state
# by itself.
define hookpost-monitor
  maintenance flush register-cache
end
