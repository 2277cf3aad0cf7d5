// fnry-batch-bench OUT_FOLDER WIDTH IN...: the image batch's per-file pipeline over the
// inputs (a worker per core) to JPEGs WIDTH wide, aspect kept.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "imaging/pipeline/image_batch.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUT_FOLDER WIDTH IN...\n", argv[0]);
    return 2;
  }
  imaging::ImageBatch batch;
  batch.settings.naming.destination = argv[1];
  batch.settings.naming.formatText = "JPG (*.jpg) JPEG Bitmap";
  batch.settings.size.newWidth = std::atoi(argv[2]);
  batch.settings.page.keepAspect = true;
  batch.prompt = [](const std::filesystem::path&) { return imaging::kOverwriteAll; };
  std::vector<std::filesystem::path> inputs(argv + 3, argv + argc);
  const auto result = imaging::RunImageBatch(batch, inputs, {});
  if (result.failed != 0) {
    std::fprintf(stderr, "%d of %zu failed\n", result.failed, inputs.size());
    return 1;
  }
  return 0;
}
