#!/bin/zsh
# Starts the portrait helper of this folder with the profile the studio asks for.
cd "${0:A:h}" || exit 1
exec /usr/bin/python3 ./korvessa_server.py "${1:-turbo}"
