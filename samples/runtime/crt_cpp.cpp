/* The C++ pieces of the runtime a program with classes needs: operator new
   and delete (the sized delete too), the handler of a call of a pure
   virtual function, and the table of methods of type_info that run-time
   type information refers to. Each piece is compiled alone (CPP_new,
   CPP_purecall, CPP_typeinfo) into an object of its own in the helper
   library, so that a program that defines its own operator new takes only
   the others. */
extern "C" {
void *__cdecl malloc(unsigned int size);
void __cdecl free(void *block);
void __cdecl exit(int code);
}

#ifdef CPP_new
void *operator new(unsigned int size) { return malloc(size); }
void *operator new[](unsigned int size) { return malloc(size); }
void operator delete(void *block) { free(block); }
void operator delete[](void *block) { free(block); }
void operator delete(void *block, unsigned int) { free(block); }
void operator delete[](void *block, unsigned int) { free(block); }
#endif

#ifdef CPP_purecall
/* A pure virtual function called through an object still being built or
   already destroyed: the program ends, as the real runtime ends it. */
extern "C" int __cdecl _purecall(void)
{
    exit(25);
    return 0;
}
#endif

#ifdef CPP_typeinfo
/* The run-time type information of a class points at type_info's table of
   methods; its one method is the virtual destructor. */
class type_info {
public:
    type_info() : data_(0) { name_[0] = 0; }
    virtual ~type_info();
private:
    void *data_;
    char name_[1];
};
type_info::~type_info() {}
/* An object the linker keeps makes the compiler emit the table. */
extern type_info crtTypeInfoAnchor;
type_info crtTypeInfoAnchor;
#endif
