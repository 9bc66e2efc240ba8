// The stb image reader and PNG writer the glTF writer calls, compiled into the WebAssembly
// module (natively they come from Debian's libstb, built from the same headers).
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>
