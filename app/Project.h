#pragma once

namespace krkit {

// -b / --batch: build a project tree from the task file and geometry files
// of the working directory.
void batchProcess();

}  // namespace krkit
