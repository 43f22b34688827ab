// Objects the library hands out by number: handle n is entry n - 1; 0 is
// never a handle.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace zq::pdf {

template <typename T>
class HandleTable {
public:
    // Takes the object; 0 for a null one.
    std::int32_t add(std::unique_ptr<T> object)
    {
        if (!object || m_objects.size() >= MAX_HANDLES)
            return 0;
        m_objects.push_back(std::move(object));
        return std::int32_t(m_objects.size());
    }
    // Null for 0, a negative or an unknown handle.
    T* find(std::int32_t handle) const
    {
        if (handle <= 0 || std::size_t(handle) > m_objects.size())
            return nullptr;
        return m_objects[std::size_t(handle) - 1].get();
    }
    void clear() { m_objects.clear(); }

private:
    static constexpr std::size_t MAX_HANDLES = 1u << 20;
    std::vector<std::unique_ptr<T>> m_objects;
};

} // namespace zq::pdf
