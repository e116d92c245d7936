// Vector arithmetic written out in the CPU kernels' order, each result
// precise; the line-frame kernels share it.

float vdot(vec3 a, vec3 b)
{
    precise float r = (a.x * b.x + a.y * b.y) + a.z * b.z;
    return r;
}

vec3 vcross(vec3 a, vec3 b)
{
    precise float x = a.y * b.z - a.z * b.y;
    precise float y = a.z * b.x - a.x * b.z;
    precise float z = a.x * b.y - a.y * b.x;
    return vec3(x, y, z);
}

float vlength(vec3 v)
{
    precise float r = sqrt(vdot(v, v));
    return r;
}

vec3 vnormalized(vec3 v)
{
    precise float l = vlength(v);
    if (l > 0.0) {
        precise vec3 r = vec3(v.x / l, v.y / l, v.z / l);
        return r;
    }
    return vec3(0.0);
}

vec3 anyPerpendicular(vec3 v)
{
    float ax = abs(v.x);
    float ay = abs(v.y);
    float az = abs(v.z);
    vec3 e = vec3(0.0, 0.0, 1.0);
    if (ay >= ax && az >= ax)
        e = vec3(1.0, 0.0, 0.0);
    else if (az >= ay)
        e = vec3(0.0, 1.0, 0.0);
    return vnormalized(vcross(v, e));
}
