"""Named tuples without the collections module, whose import costs more
than the rest of the package: a tuple subclass with a property a field."""
from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Dict, Tuple

from operator import itemgetter


def named_tuple(name: str, field_names: str) -> Any:
    """A tuple class called name with fields (a space-separated str), as
    collections.namedtuple makes one: fields by name and place, _fields,
    _replace, _asdict, and a repr that names them."""
    fields = tuple(field_names.split())

    def __new__(cls: type, *args: Any, **kwargs: Any) -> Any:
        if kwargs:
            args += tuple(kwargs.pop(f) for f in fields[len(args):] if f in kwargs)
            if kwargs:
                raise TypeError("%s() got an unexpected keyword argument %r" %
                                (name, next(iter(kwargs))))
        if len(args) != len(fields):
            raise TypeError("%s() takes %d arguments, not %d" % (name, len(fields), len(args)))
        return tuple.__new__(cls, args)

    def __repr__(self: Tuple[Any, ...]) -> str:
        return "%s(%s)" % (type(self).__name__,
                           ", ".join("%s=%r" % (f, v) for f, v in zip(fields, self)))

    def _replace(self: Tuple[Any, ...], **changes: Any) -> Any:
        return type(self)(*[changes.pop(f, v) for f, v in zip(fields, self)], **changes)

    def _asdict(self: Tuple[Any, ...]) -> Dict[str, Any]:
        return dict(zip(fields, self))

    def __getnewargs__(self: Tuple[Any, ...]) -> Tuple[Any, ...]:
        return tuple(self)

    namespace = {"__slots__": (), "_fields": fields, "__new__": __new__, "__repr__": __repr__,
                 "_replace": _replace, "_asdict": _asdict, "__getnewargs__": __getnewargs__}
    for i, f in enumerate(fields):
        namespace[f] = property(itemgetter(i), doc="field %d" % i)
    return type(name, (tuple,), namespace)
