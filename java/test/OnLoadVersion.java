import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodType;
import jdk.incubator.foreign.CLinker;
import jdk.incubator.foreign.FunctionDescriptor;
import jdk.incubator.foreign.MemoryAddress;
import jdk.incubator.foreign.SymbolLookup;

/**
 * The JNI version that the loaded library's JNI_OnLoad answers. The JVM only
 * checks that the version is one it supports, so the hook is called once more
 * through the foreign linker, without a VM pointer.
 */
final class OnLoadVersion {
    private OnLoadVersion() {}

    static int of() throws Throwable {
        MemoryAddress hook = SymbolLookup.loaderLookup().lookup("JNI_OnLoad").orElseThrow();
        MethodHandle call = CLinker.getInstance().downcallHandle(hook,
                MethodType.methodType(int.class, MemoryAddress.class, MemoryAddress.class),
                FunctionDescriptor.of(CLinker.C_INT, CLinker.C_POINTER, CLinker.C_POINTER));
        return (int) call.invokeExact(MemoryAddress.NULL, MemoryAddress.NULL);
    }
}
