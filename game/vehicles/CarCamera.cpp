/*
 * Reads, names and writes the per-car camera files described in the header. ReadCarCamera checks
 * in a fixed order (the file opens, it holds the full record, it starts with the magic) and
 * returns the default record with one logged line at the first failure. Past those checks it reads
 * every field in file order, replacing any unusable value with a fallback. SaveCarCameras
 * serializes each of a car's records with CarCameraBytes and writes it to the path CarCameraPath
 * gives.
 */
#include "game/vehicles/CarCamera.h"

#include <cmath>

#include "engine/core/AtomicFile.h"
#include "engine/core/Debugger.h"
#include "engine/core/FileStream.h"

namespace {

// Non-finite reads (NaN, ±infinity) fall back, so a corrupt float never reaches the camera maths.
float Finite(float read, float fallback) { return std::isfinite(read) ? read : fallback; }

}  // namespace

SharedString CarCameraPath(const SharedString& carName, int32_t index) {
    return SharedString::Format("Vehicles\\%s\\%d.CAM", carName.c_str(), int(index));
}

CarCamera ReadCarCamera(const SharedString& path) {
    CarCamera c;
    FileReader reader(path);
    uint32_t version = 0;
    // The header test alone would take a 10-byte file; the record needs all 45. A file that is
    // there but cannot be used is named as such, not as a missing one.
    if (!reader.IsOpen()) {
        // A file that exists but fails to open gets a different message from one that is absent,
        // so the log tells the two apart.
        if (FileExists(path)) {
            Debugger::Instance().Message("%s cannot be read: it does not open; the default camera is used", path.c_str());
        } else {
            Debugger::Instance().Message("%s is missing!", path.c_str());
        }
        return c;
    }
    if (reader.Length() < CarCamera::kFileSize) {
        Debugger::Instance().Message("%s cannot be read: %d bytes where a camera file has %d; the default camera is used",
                                     path.c_str(), int(reader.Length()), int(CarCamera::kFileSize));
        return c;
    }
    if (reader.CheckZK2Header(version) != 0) {
        Debugger::Instance().Message("%s cannot be read: it does not start with \"ZK2\"; the default camera is used",
                                     path.c_str());
        return c;
    }
    // A non-finite position component becomes 0 rather than the record's default.
    c.position.x = Finite(reader.ReadFloat(), 0.0f);
    c.position.y = Finite(reader.ReadFloat(), 0.0f);
    c.position.z = Finite(reader.ReadFloat(), 0.0f);
    Quaternion q;
    q.x = reader.ReadFloat();
    q.y = reader.ReadFloat();
    q.z = reader.ReadFloat();
    q.w = reader.ReadFloat();
    // The squared length decides: a rotation that is all zeros, or has a NaN or infinite
    // component, is dropped and the record keeps its default rotation.
    const float norm = q.Dot(q);
    if (std::isfinite(norm) && norm > 1e-12f) c.rotation = q;
    c.distance = Finite(reader.ReadFloat(), c.distance);
    c.lerp = Finite(reader.ReadFloat(), c.lerp);
    // Any nonzero byte reads as true, not only 1.
    c.viewCar = reader.ReadU8() != 0;
    c.attached = reader.ReadU8() != 0;
    return c;
}

bool SaveCarCameras(const SharedString& carName, const CarCamera (&cameras)[CarCamera::kPerCar]) {
    bool ok = true;
    for (int32_t n = 0; n < CarCamera::kPerCar; ++n) {
        const std::vector<uint8_t> bytes = CarCameraBytes(cameras[n]);
        // The write comes before `&& ok`, so every one of the ten files is attempted even after an
        // earlier one failed.
        ok = WriteFileAtomically(CarCameraPath(carName, n), bytes.data(), bytes.size()) && ok;
    }
    return ok;
}
