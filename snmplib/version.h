// The library's version text, fixed when the project is configured.
#pragma once

[[nodiscard]] const char* tavrik_version();
