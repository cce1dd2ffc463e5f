// The library's version text, fixed when the project is configured.
#pragma once

const char* tavrik_version();
