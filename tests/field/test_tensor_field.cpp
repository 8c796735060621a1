/*
 * Pins down what the base tensor field does by default and what the uniform field answers. The
 * base class forwards a query by KvVec3, or for a single size, to the virtual GetTensor that takes
 * three coordinates, so a kind can get by with overriding that one. BareField leaves even that out
 * and shows the defaults; TurnedField overrides it and records the point and location that reach
 * it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>
#include <type_traits>

#include "field/tensor_field.h"
#include "tests/support/scratch_dir.h"

namespace {

static_assert(std::has_virtual_destructor_v<KvTensorField>, "fields are deleted through the interface");

void ExpectIdentity(const KvMatrix3x3& m) {
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(m.v(r, c), r == c ? 1.0 : 0.0) << r << "," << c;
}

// A small shell whose items make real locations.
struct Triangle {
    KvShell shell;
    KvShellVertexHandle v[3];
    KvShellPolygonHandle p;
    Triangle() {
        v[0] = shell.AddVertex({0, 0, 0});
        v[1] = shell.AddVertex({1, 0, 0});
        v[2] = shell.AddVertex({0, 1, 0});
        p = shell.AddPolygon(3, v);
    }
};

TEST(UniformField, AnswersItsSizeEverywhereWithIdentityAxes) {
    KvUniformField f;
    EXPECT_EQ(f.size, 1.0);
    f.SetSize(2.5);
    Triangle t;
    // Three locations from the factory functions and one with the unlisted kind 7. Together with
    // the null location they show that a uniform size does not depend on where the point sits.
    const KvShellPointLocation locations[] = {KvShellPointLocation::AtVertex(t.v[0]),
                                              KvShellPointLocation::OnEdge(t.v[0], t.v[1]),
                                              KvShellPointLocation::OnPolygon(t.p),
                                              {7, t.v[2], nullptr}};
    for (const KvVec3& at : {KvVec3(0, 0, 0), KvVec3(1e9, -1e9, 0)}) {
        SCOPED_TRACE(at.Txt("%g %g %g"));
        // The cast gives the braced list a single element type; a bare nullptr next to the
        // pointers would make the deduction fail.
        for (const KvShellPointLocation* loc :
             {static_cast<const KvShellPointLocation*>(nullptr), &locations[0], &locations[1], &locations[2],
              &locations[3]}) {
            EXPECT_EQ(f.GetSize(at, loc), 2.5);
            KvMatrix3x3 axes;
            double s1 = 0, s2 = 0, s3 = 0;
            f.GetTensor(axes, s1, s2, s3, at, loc);
            ExpectIdentity(axes);
            EXPECT_EQ(s1, 2.5);
            EXPECT_EQ(s2, 2.5);
            EXPECT_EQ(s3, 2.5);
            KvMatrix3x3 iso;
            double s = 0;
            f.GetTensorIsotropic(iso, s, at, loc);
            ExpectIdentity(iso);
            EXPECT_EQ(s, 2.5);
        }
    }
    EXPECT_EQ(f.IsIsotropic(), 1);
    EXPECT_EQ(f.GetFieldType(), KV_FIELD_UNIFORM);
    EXPECT_EQ(f.CanSave(), 1);
}

TEST(UniformField, ScaleAndMultiplyBothGrowTheSize) {
    KvUniformField f;
    f.SetSize(2.5);
    // The factors build on each other: 2.5 · 2 = 5, then 5 · 2 = 10.
    EXPECT_EQ(f.Scale(2.0), 1);
    EXPECT_EQ(f.GetSize(KvVec3(3, 4, 5), nullptr), 5.0);
    EXPECT_EQ(f.MultiplySize(2.0), 1);
    EXPECT_EQ(f.GetSize(KvVec3(3, 4, 5), nullptr), 10.0);
}

// A kind that overrides nothing but its type code.
class BareField : public KvTensorField {
public:
    int GetFieldType() const override { return 99; }
};

// A kind with turned axes and three different sizes that overrides only the
// full tensor, and records what it was asked.
class TurnedField : public KvTensorField {
public:
    // Both records are mutable because GetTensor is const and still has to note its arguments.
    mutable KvVec3 asked;
    mutable const KvShellPointLocation* askedLocation = nullptr;
    int GetFieldType() const override { return 98; }
    using KvTensorField::GetTensor;
    // This override would hide the base's KvVec3 form, which the tests call directly on this
    // class; the using-declaration keeps it visible.
    void GetTensor(KvMatrix3x3& axes, double& s1, double& s2, double& s3, const double& x, const double& y,
                   const double& z, const KvShellPointLocation* location) const override {
        asked.Set(x, y, z);
        askedLocation = location;
        // A turn by 45° about the third axis, where cosine and sine are both √0.5, keeps the axes
        // orthonormal.
        const double c = std::sqrt(0.5);
        const double m[9] = {c, -c, 0, c, c, 0, 0, 0, 1};
        for (int i = 0; i < 9; ++i) axes.m[i] = m[i];
        // Follows x, so a test can tell from the size which point arrived: x = 0.25 gives 0.75.
        s1 = 0.5 + x;
        s2 = 2.0;
        s3 = 3.0;
    }
};

TEST(TensorField, DefaultsOfAKindThatOverridesNothing) {
    BareField f;
    KvMatrix3x3 axes;
    double s1 = 0, s2 = 0, s3 = 0;
    f.GetTensor(axes, s1, s2, s3, KvVec3(5, 6, 7), nullptr);
    ExpectIdentity(axes);
    EXPECT_EQ(s1, 1.0);
    EXPECT_EQ(s2, 1.0);
    EXPECT_EQ(s3, 1.0);
    EXPECT_EQ(f.GetSize(KvVec3(5, 6, 7), nullptr), 1.0);
    EXPECT_EQ(f.IsIsotropic(), 0);
    EXPECT_EQ(f.CanSave(), 0);
    kvtest::ScratchDir dir;
    const std::string name = dir / "bare.tfd";
    EXPECT_EQ(f.Save(name.c_str()), 0);
    EXPECT_NE(access(name.c_str(), F_OK), 0) << "a field that cannot save must write nothing";
}

TEST(TensorField, IsotropicAndSizeQueriesFollowTheFullTensor) {
    TurnedField f;
    const KvVec3 at(1.5, -2, 4);
    KvMatrix3x3 full;
    double s1 = 0, s2 = 0, s3 = 0;
    f.GetTensor(full, s1, s2, s3, at, nullptr);
    KvMatrix3x3 iso;
    double s = 0;
    // The isotropic query takes over the full tensor's axes and reports its first size, 0.5 + 1.5
    // = 2, which GetSize must return as well.
    f.GetTensorIsotropic(iso, s, at, nullptr);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(iso.m[i], full.m[i]) << i;
    EXPECT_EQ(s, s1);
    EXPECT_EQ(s, 2.0);
    EXPECT_EQ(f.GetSize(at, nullptr), 2.0);
}

TEST(TensorField, WrappersPassThePointAndLocationToTheKind) {
    TurnedField f;
    Triangle t;
    const KvShellPointLocation loc = KvShellPointLocation::OnEdge(t.v[1], t.v[2]);
    const KvVec3 at(0.25, 8, -3);
    EXPECT_EQ(f.GetSize(at, &loc), 0.75);
    EXPECT_EQ(f.asked, at);
    // The location has to arrive as the same pointer, not as a copy.
    EXPECT_EQ(f.askedLocation, &loc);
    EXPECT_EQ(loc.GetVertex1(), t.v[1]);
    EXPECT_EQ(loc.GetVertex2(), t.v[2]);
}

TEST(TensorField, UnsupportedOperationsChangeNothing) {
    TurnedField f;
    const KvVec3 at(1, 1, 1);
    // The size is 0.5 + 1 = 1.5 here. A kind without its own MultiplySize and Scale gets 0 from
    // both and keeps that size.
    const double before = f.GetSize(at, nullptr);
    EXPECT_EQ(f.MultiplySize(3.0), 0);
    EXPECT_EQ(f.Scale(3.0), 0);
    EXPECT_EQ(f.GetSize(at, nullptr), before);
}

}  // namespace
