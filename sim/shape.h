#pragma once

#include <string_view>

#include "common/failure.h"
#include "generator/render.h"
#include "sim/adapter.h"
#include "sim/simulator.h"

// The simulated device as the deployment's template shapes it: the adapter that the file a run
// writes from its selection describes, and the identity that the template declares. It lies above
// both the simulator and the generator, as do the programs that set a simulator up with it.

// The adapter's shape of the file that a run writes from the selection string `selection` with
// these template pieces: rendered, read and laid out as the checker lays it out; fails as
// adapter::shapeOf fails.
Failure adapterShape(std::string_view selection, const Pieces& pieces, adapter::Shape& shape);

// Gives `simulator` the identity that the first piece declares (vendor, device type, product code,
// revision and product name, its own serial number and status kept), so that a run against it
// keeps its template piece's identity; none changes where the piece declares none.
void takeDeclaredIdentity(const Pieces& pieces, Simulator& simulator);

// Sets up the simulated device behind simulatorAddress (sim/embedded.h) as a program that offers
// it does once: with the identity of the template pieces in the working folder, where they can be
// read.
void setUpEmbeddedSimulator();
