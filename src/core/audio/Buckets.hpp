#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace duzuruz::buckets {

// Input indices [begin, end) of bucket `index` when `count` values become `bucketCount` values. Every
// bucket holds at least one value, so with fewer values than buckets neighbours repeat values.
struct Range {
    size_t begin;
    size_t end;
    size_t size() const { return end - begin; }
};

inline Range range(size_t index, size_t count, size_t bucketCount) {
    const size_t begin = index * count / bucketCount;
    return {begin, std::max(begin + 1, std::min((index + 1) * count / bucketCount, count))};
}

// The mean of each bucket of values[0..count), summed in precision T; `bucketCount` zeros for no values.
// `values` is anything indexable: a vector, a span, one channel of an interleaved buffer.
template <typename T, typename Values>
std::vector<T> means(const Values& values, size_t count, size_t bucketCount) {
    std::vector<T> result(bucketCount, T(0));
    if (count == 0) {
        return result;
    }
    for (size_t i = 0; i < bucketCount; ++i) {
        const Range r = range(i, count, bucketCount);
        T sum = 0;
        for (size_t k = r.begin; k < r.end; ++k) {
            sum += values[k];
        }
        result[i] = sum / static_cast<T>(r.size());
    }
    return result;
}

}  // namespace duzuruz::buckets
