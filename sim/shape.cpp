#include "sim/shape.h"

#include "checker/eds_reader.h"
#include "generator/eds_creator.h"
#include "generator/identity.h"
#include "generator/selection.h"
#include "sim/embedded.h"

Failure adapterShape(std::string_view selection, const Pieces& pieces, adapter::Shape& shape) {
  Selection device;
  device.text = selection;
  device.listed = get_config_array(device.text);
  const std::string text = render(device, pieces).bytes;
  eds::Problems problems;
  const eds::Document document = eds::read(text, problems);
  return adapter::shapeOf(eds::layout(document, problems), shape);
}

void takeDeclaredIdentity(const Pieces& pieces, Simulator& simulator) {
  const auto declared = declaredIdentity(readDeviceSection(pieces.first));
  if (!declared) return;
  enip::Identity identity = simulator.identity();
  identity.vendorId = declared->vendorId;
  identity.deviceType = declared->deviceType;
  identity.productCode = declared->productCode;
  identity.majorRevision = declared->majorRevision;
  identity.minorRevision = declared->minorRevision;
  identity.productName = declared->productName;
  simulator.setIdentity(identity);
}

void setUpEmbeddedSimulator() {
  Pieces pieces;
  if (!readTemplatePieces(pieces)) takeDeclaredIdentity(pieces, embeddedSimulator());
}
