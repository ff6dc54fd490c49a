#!/bin/sh
# Cada prueba de esta carpeta corre en su propio bus de sesión, sin escritorio.
exec dbus-run-session -- "$@"
