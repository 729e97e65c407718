# Lays out a development payload: the demo backend as utils/tools/kelvarond-builder, small placeholder
# files for the other required entries, and builder-payload.json listing each file with its real
# size and SHA-256 digest.
# Usage: cmake -DBACKEND=path -DOUTPUT=payload-folder -P make_demo_payload.cmake
file(REMOVE_RECURSE "${OUTPUT}")
file(MAKE_DIRECTORY "${OUTPUT}/utils/tools/sdl3/include/SDL3" "${OUTPUT}/utils/defaults")

file(COPY_FILE "${BACKEND}" "${OUTPUT}/utils/tools/kelvarond-builder")
file(CHMOD "${OUTPUT}/utils/tools/kelvarond-builder"
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(WRITE "${OUTPUT}/utils/tools/glostrine" "#!/bin/sh\necho 'demo payload: the build tool is not part of this project' >&2\nexit 1\n")
file(CHMOD "${OUTPUT}/utils/tools/glostrine"
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(WRITE "${OUTPUT}/utils/glostrine.ini" "; demo payload placeholder\n")
file(WRITE "${OUTPUT}/utils/defaults/config.ini" "; demo payload placeholder\n")
file(WRITE "${OUTPUT}/utils/tools/sdl3/include/SDL3/SDL.h" "/* demo payload placeholder */\n")

set(entries "")
foreach(path IN ITEMS utils/tools/kelvarond-builder utils/tools/glostrine utils/glostrine.ini utils/defaults/config.ini
                      utils/tools/sdl3/include/SDL3/SDL.h)
  file(SHA256 "${OUTPUT}/${path}" digest)
  file(SIZE "${OUTPUT}/${path}" size)
  if(path MATCHES "^utils/tools/[^/]+$")
    set(mode 493)
  else()
    set(mode 420)
  endif()
  if(entries)
    string(APPEND entries ",\n")
  endif()
  string(APPEND entries "    {\"path\": \"${path}\", \"sha256\": \"${digest}\", \"size\": ${size}, \"mode\": ${mode}}")
endforeach()
file(WRITE "${OUTPUT}/builder-payload.json"
     "{\n  \"schema\": 1,\n  \"os\": \"linux\",\n  \"arch\": \"amd64\",\n  \"files\": [\n${entries}\n  ]\n}\n")
