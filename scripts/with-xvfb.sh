#!/usr/bin/env bash
# Runs a command under its own virtual X display (for tests that need a real X server).
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@"
