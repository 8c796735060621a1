/*
 * Supplies the default answers of the field interface and the field with one size everywhere. The
 * defaults for GetSize and GetTensorIsotropic both go through the virtual GetTensor, so a new kind
 * of field can override that alone and get consistent answers. The KvVec3 overloads are not
 * virtual; they unpack the point and forward to the coordinate versions, where the override is
 * chosen.
 */
#include "field/tensor_field.h"

KvTensorField::~KvTensorField() = default;

void KvTensorField::GetTensor(KvMatrix3x3& axes, double& size1, double& size2, double& size3, const double&,
                              const double&, const double&, const KvShellPointLocation*) const {
    axes.LoadIdentity();
    size1 = size2 = size3 = 1.0;
}

void KvTensorField::GetTensorIsotropic(KvMatrix3x3& axes, double& size, const double& x, const double& y,
                                       const double& z, const KvShellPointLocation* location) const {
    // The second and third sizes are dropped, so for a field with unequal sizes the result is the
    // one along the first axis.
    double size2 = 0.0, size3 = 0.0;
    GetTensor(axes, size, size2, size3, x, y, z, location);
}

double KvTensorField::GetSize(const double& x, const double& y, const double& z,
                              const KvShellPointLocation* location) const {
    KvMatrix3x3 axes;
    double size1 = 0.0, size2 = 0.0, size3 = 0.0;
    GetTensor(axes, size1, size2, size3, x, y, z, location);
    return size1;
}

// Zero is the refusal answer here: a kind that supports one of these operations has to override
// it.
int KvTensorField::IsIsotropic() const { return 0; }
int KvTensorField::MultiplySize(const double&) { return 0; }
int KvTensorField::Scale(double) { return 0; }
int KvTensorField::CanSave() const { return 0; }
int KvTensorField::Save(const char*) const { return 0; }

// The operations take their coordinates by reference: the wrappers hand
// them copies, never a reference into the caller's vector.
void KvTensorField::GetTensor(KvMatrix3x3& axes, double& size1, double& size2, double& size3, const KvVec3& pos,
                              const KvShellPointLocation* location) const {
    const double x = pos.x, y = pos.y, z = pos.z;
    GetTensor(axes, size1, size2, size3, x, y, z, location);
}

void KvTensorField::GetTensorIsotropic(KvMatrix3x3& axes, double& size, const KvVec3& pos,
                                       const KvShellPointLocation* location) const {
    const double x = pos.x, y = pos.y, z = pos.z;
    GetTensorIsotropic(axes, size, x, y, z, location);
}

double KvTensorField::GetSize(const KvVec3& pos, const KvShellPointLocation* location) const {
    const double x = pos.x, y = pos.y, z = pos.z;
    return GetSize(x, y, z, location);
}

// Position and location play no part, so any point gets the same answer.
void KvUniformField::GetTensor(KvMatrix3x3& axes, double& size1, double& size2, double& size3, const double&,
                               const double&, const double&, const KvShellPointLocation*) const {
    axes.LoadIdentity();
    size1 = size2 = size3 = size;
}

void KvUniformField::GetTensorIsotropic(KvMatrix3x3& axes, double& s, const double&, const double&,
                                        const double&, const KvShellPointLocation*) const {
    axes.LoadIdentity();
    s = size;
}

double KvUniformField::GetSize(const double&, const double&, const double&, const KvShellPointLocation*) const {
    return size;
}

int KvUniformField::MultiplySize(const double& factor) {
    size *= factor;
    return 1;
}

// There are no positions or steps to scale, so scaling space comes down to the size: size 2 with
// factor 3 becomes 6.
int KvUniformField::Scale(double factor) { return MultiplySize(factor); }
